#!/usr/bin/env node
// Equivalence check of Trimora's outputs on real style sheets (run by scripts/realcss-check.sh).
//
//   node tests/realcss/check.js <dir holding node_modules> <source.css> <output.css> [<source> <output>]...
//
// Each source and its minified output are normalised by csso (no restructuring, no comments) and
// compared rule by rule; the only difference allowed is a custom property whose value is nothing but
// blanks (`--x: ;` is written `--x:;` on purpose: both give the property an empty value). Every
// output must parse in lightningcss without error, and every relative url() of an output must name a
// file equal to the one its source names (the fonts copied beside the outputs); no comment may stay
// but the title on the first line. Exits 1 on any mismatch, 2 on a usage or set-up error.
'use strict';

const fs = require('fs');
const path = require('path');
const { createRequire } = require('module');

const args = process.argv.slice(2);
if (args.length < 3 || args.length % 2 !== 1) {
  console.error('usage: check.js <dir holding node_modules> <source.css> <output.css> [<source> <output>]...');
  process.exit(2);
}
const load = createRequire(path.resolve(args[0], 'package.json'));
const csso = load('csso');
const lightningcss = load('lightningcss');

const MaxReported = 12;

// The csso form of a sheet, as a list of entries: one per rule or statement, group at-rules opening
// and closing their own entries so that a difference is reported at the rule it is in.
function normalise(css) {
  const text = csso.minify(css, { restructure: false, comments: false }).css;
  const ast = csso.syntax.parse(text);
  csso.syntax.walk(ast, {
    visit: 'Declaration',
    enter(node) {
      // `--x: ;` and `--x:;` both set the empty value; compare them as the same.
      if (node.property.startsWith('--') && node.value.type === 'Raw' && node.value.value.trim() === '')
        node.value.value = '';
    },
  });
  const entries = [];
  const flatten = (node) => {
    const block = node.type === 'Atrule' && node.block;
    const grouping = block && !block.children.isEmpty &&
        block.children.toArray().every((child) => child.type === 'Rule' || child.type === 'Atrule');
    if (!grouping) {
      entries.push(csso.syntax.generate(node));
      return;
    }
    entries.push('@' + node.name + (node.prelude ? ' ' + csso.syntax.generate(node.prelude) : '') + ' {');
    block.children.forEach(flatten);
    entries.push('}');
  };
  ast.children.forEach(flatten);
  return entries;
}

// Pairs of differing entries: walks both lists, and after a mismatch finds the nearest place where
// they meet again so that one lost or extra rule is reported once.
function differences(a, b) {
  const found = [];
  let i = 0;
  let j = 0;
  while ((i < a.length || j < b.length) && found.length < MaxReported) {
    if (i < a.length && j < b.length && a[i] === b[j]) {
      ++i;
      ++j;
      continue;
    }
    let meet = null;
    for (let d = 1; d <= 64 && !meet; ++d)
      for (let k = 0; k <= d && !meet; ++k)
        if (i + k < a.length && j + d - k < b.length && a[i + k] === b[j + d - k]) meet = [i + k, j + d - k];
    const [ni, nj] = meet || [a.length, b.length];
    found.push({ at: i, source: a.slice(i, Math.min(ni, i + 3)), output: b.slice(j, Math.min(nj, j + 3)) });
    i = ni;
    j = nj;
  }
  return found;
}

// Relative references of a sheet, in order (data URIs and absolute addresses left out).
function references(css) {
  const refs = [];
  const re = /url\(\s*(["']?)([^"')]*)\1\s*\)/g;
  for (let m; (m = re.exec(css));) {
    const ref = m[2].trim();
    if (ref && !/^[a-z][a-z0-9+.-]*:/i.test(ref) && !ref.startsWith('/') && !ref.startsWith('#'))
      refs.push(ref.replace(/[?#].*$/, ''));
  }
  return refs;
}

const short = (text) => (text.length > 400 ? text.slice(0, 400) + '...' : text);
let failed = 0;

for (let k = 1; k < args.length; k += 2) {
  const sourcePath = args[k];
  const outputPath = args[k + 1];
  const name = `${sourcePath} -> ${outputPath}`;
  const problems = [];
  let source;
  let output;
  try {
    source = fs.readFileSync(sourcePath, 'utf8');
    output = fs.readFileSync(outputPath, 'utf8');
  } catch (e) {
    console.log(`FAIL ${name}: ${e.message}`);
    ++failed;
    continue;
  }

  const a = normalise(source);
  const b = normalise(output);
  for (const d of differences(a, b)) {
    // Long rules are shown from a little before the place where they part.
    if (d.source.length && d.output.length) {
      let same = 0;
      while (same < d.source[0].length && d.source[0][same] === d.output[0][same]) ++same;
      if (same > 120) {
        d.source[0] = '...' + d.source[0].slice(same - 80);
        d.output[0] = '...' + d.output[0].slice(same - 80);
      }
    }
    problems.push(`not equivalent at rule ${d.at + 1} of ${a.length}:\n` +
                  (d.source.length ? d.source : ['(nothing)']).map((e) => `    source: ${short(e)}`).join('\n') + '\n' +
                  (d.output.length ? d.output : ['(nothing)']).map((e) => `    output: ${short(e)}`).join('\n'));
  }

  // Comments are switched on: only the title comment of the first line may stay, behind a leading
  // @charset statement when the sheet has one.
  const body = output.replace(/^(@charset "[^"]*";)?\/\*[^\n]*\*\/\r?\n/, '$1');
  if (body.includes('/*') || body.includes('*/')) problems.push('a comment is left in the output');
  // A browser honours @charset only as the first bytes of a sheet.
  const charset = /^(\ufeff)?@charset "[^"]*";/.exec(source);
  if (charset && !output.startsWith(charset[0])) problems.push(`the output does not begin with ${charset[0]}`);

  try {
    lightningcss.transform({ filename: outputPath, code: Buffer.from(output), minify: false, errorRecovery: false });
  } catch (e) {
    const where = e.loc ? ` at line ${e.loc.line}, column ${e.loc.column}` : '';
    problems.push(`lightningcss cannot parse the output${where}: ${e.message}`);
  }

  const sourceRefs = references(source);
  const outputRefs = references(output);
  if (sourceRefs.join('\n') !== outputRefs.join('\n')) {
    problems.push(`references differ: ${sourceRefs.length} in the source, ${outputRefs.length} in the output`);
  } else {
    for (const ref of new Set(outputRefs)) {
      const from = path.resolve(path.dirname(sourcePath), ref);
      const to = path.resolve(path.dirname(outputPath), ref);
      if (!fs.existsSync(from)) continue;  // missing in the package itself: nothing to copy
      if (!fs.existsSync(to)) problems.push(`referenced file not beside the output: ${ref}`);
      else if (!fs.readFileSync(from).equals(fs.readFileSync(to))) problems.push(`referenced file differs: ${ref}`);
    }
  }

  const sizes = `${source.length} -> ${output.length} bytes, ${a.length} rules, ${new Set(outputRefs).size} files referenced`;
  if (problems.length) {
    ++failed;
    console.log(`FAIL ${name} (${sizes})`);
    for (const p of problems) console.log('  ' + p);
  } else {
    console.log(`ok   ${name} (${sizes})`);
  }
}

const total = (args.length - 1) / 2;
console.log(`${total - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);

#!/usr/bin/env node
// Random meaning check of Trimora: random style sheets, with random blanks, comments and line ends
// between their tokens, nested rules, at-rules (nested ones with calc() conditions, nested @layer
// statements), empty blocks, strings, unquoted urls, custom properties, escapes and "<!--" / "-->"
// at the top level, and comments between tokens that would join without them (div/**/p,
// [a~/**/=b], <!/**/--, 1px/**/2px, .\\31 /**/b), are minified in every setting of `enters`, `comments`,
// `spaces` and `empty`, and every output must mean what its source means: both are normalised by lightningcss and
// compared, with the warnings it gives (a rule it cannot read is dropped and warned about). The
// only warning Trimora may give is that a referenced file cannot be opened (the urls name none).
//
//   node tests/realcss/random.js <dir holding node_modules> <trimora program> [seconds] [seed]
//
// Runs rounds until the seconds (default 20) are spent, at least one round. Works in
// <dir>/random/. On a difference it prints the seed, the settings, the source, the output and both
// normalised forms, keeps the files there and exits 1; 2 on a usage or set-up error.
'use strict';

const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');
const { createRequire } = require('module');

const args = process.argv.slice(2);
if (args.length < 2) {
  console.error('usage: random.js <dir holding node_modules> <trimora program> [seconds] [seed]');
  process.exit(2);
}
const lightningcss = createRequire(path.resolve(args[0], 'package.json'))('lightningcss');
const program = path.resolve(args[1]);
const seconds = Number(args[2] || 20);
const firstSeed = args[3] !== undefined ? Number(args[3]) : Date.now() % 1000000007;
const work = path.resolve(args[0], 'random');

// A small seeded generator (mulberry32), so that a failing round can be run again by its seed.
let state = 0;
function random() {
  state = (state + 0x6d2b79f5) | 0;
  let t = Math.imul(state ^ (state >>> 15), 1 | state);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const below = (n) => Math.floor(random() * n);
const pick = (list) => list[below(list.length)];
const chance = (p) => random() < p;

// Blanks where CSS allows white space or nothing; comments only where they separate nothing.
const Comments = ['/* c */', '/**/', '/* { } ; : \' " */', '/* two\nlines } */', '/*\r\n*/'];
const LineEnds = ['\n', '\r\n', '\n', '\r\n', '\r'];
function blank() {
  switch (below(9)) {
    case 0: case 1: return '';
    case 2: return ' ';
    case 3: return '  ';
    case 4: return pick(LineEnds);
    case 5: return pick(LineEnds) + '  ';
    case 6: return '\t';
    case 7: return pick(Comments);
    default: return ' ' + pick(Comments) + pick(LineEnds);
  }
}
// At least one white space character: a descendant combinator, or between two value tokens.
function space() {
  switch (below(6)) {
    case 0: return ' ';
    case 1: return pick(LineEnds);
    case 2: return '\t';
    case 3: return '  ' + pick(LineEnds) + ' ';
    case 4: return pick(Comments) + ' ';
    default: return ' ' + pick(Comments) + pick(LineEnds);
  }
}
// White space only: inside calc() and custom property values, where a comment would be a token
// of its own to the normaliser.
const white = () => pick(['', ' ', '  ', '\n', '\t', '\r\n  ']);
const white1 = () => pick([' ', '  ', '\n', '\t', '\r\n  ']);
// Between the parts of one compound selector: nothing or comments.
const glue = () => (chance(0.8) ? '' : pick(Comments));

// Comments between two tokens that would join, or read otherwise, without them ("%" stands for
// the comment): Trimora must keep such a comment, or inside a value put a blank in its place
// where that means the same. Most of these selectors are none (div/**/p is no selector, div p a
// descendant one), so that a browser drops their rules. Some sheets hold them (joins is set for
// those): they are compared without the warnings, as an empty rule that Trimora removes warns
// in the source only.
let joins = false;
const JoinedSelectors = ['div%p', 'span%a', '.\\31%b', '.\\31%0', '.icon-\\66%b', '.x\\{%a', 'p%\\:b',
  '[title~%="p"]', '[title|%="p"]', '[title^%="p"]', '[title$%="p"]', '[title*%="p"]', '.a|%|b',
  ':not%(.a)', '#%x', ':nth-child(2n%+1)', '@%media print',
  // The white space character that ends a hex escape is part of the name before the comment.
  '.\\31 %b', '.\\31\t%b', '.\\31\n%b', '.\\31\r\n%b', '.\\31\f%b', '.icon-\\66 %-b'];
// Declarations whose values are valid, so that the normaliser reads their tokens, or keep their
// tokens as written: a "-" or "+" that a blank on each side would make an operator of calc().
const JoinedValues = [['margin', '1px%2px'], ['margin', '1px%-2px'], ['margin', '0%.5em'],
  ['transition', 'opacity%1s'], ['font-family', 'a\\62%c,serif'], ['width', 'calc(1px%- 2px)'],
  ['width', 'calc(2px -%1px)'], ['width', 'calc(2px +%1px)'], ['font-family', 'a\\62 %c,serif'],
  ['font-family', 'a\\62\n%c,serif'], ['font-family', 'a\\62\r\n%-c,serif']];  // calc(): invalid, tokens as written
// Statements at the top level: "<!--" and "-->" split by a comment are none, and neither is the
// selector after them.
const JoinedMarks = ['<%!--', '<!%--', '<!-%-', '-%->', '--%>'];
const joined = (text) => text.replace('%', pick(Comments));
const join = () => joins && chance(0.15);

// Names ending in a hex escape (\\31, icon-\\66) leave the escape open for what follows: a blank or
// a line end ends it, a comment does not.
const Names = ['a', 'b', 'nav', 'item', 'title', 'x\\ y', 'd\\;e', 'f\\{g', 'h\\}i', 'j\\:k', 'w\\ ',
  '\\31 0', 'e\\,f', '\\31\n0', '\\31\r\n0', '\\31\t0', 'z\\\\', '\\31', 'icon-\\66', '\\e9'];
// Not in nested rules: for a nested rule whose selector it cannot read the normaliser drops the
// whole parent rule, where a browser drops that rule alone, and Trimora removes it when empty.
function compound(nested) {
  if (!nested && join()) return joined(pick(JoinedSelectors));
  const parts = [];
  if (chance(0.4)) parts.push(pick(['div', 'p', 'a', 'span', 'li', '*']));
  const extra = 1 + below(2);
  for (let k = 0; k < extra || parts.length === 0; ++k) {
    parts.push(pick([
      () => '.' + pick(Names), () => '#' + pick(['x', 'main', 'q\\ r']),
      () => '[title="p  q { ; } /* r */"]', () => '[data-x]', () => ':hover',
      () => ':not(.' + pick(Names) + ')', () => ':is(.b,' + white() + '.c)',
      () => ':nth-child(2n' + white() + '+' + white() + '1)', () => ':first-child',
    ])());
  }
  return parts.join(glue());
}
function selector(nested) {
  let text = nested ? pick(['&', '& ', '&', '> ', '+ ', '']) : '';
  if (text === '&' && chance(0.5)) return '&' + glue() + pick([':hover', '.a', '::before', '[data-x]']);
  if (text.length > 1) text = text[0] + blank();
  else if (text === '&') text = '&' + space();
  text += compound(nested);
  const more = below(3);
  for (let k = 0; k < more; ++k) {
    // A white space character right after a hex escape ends the escape: a descendant needs one more.
    const descendant = /\\[0-9a-fA-F]{1,6}$/.test(text) ? pick([' ', pick(Comments)]) + space() : space();
    text += chance(0.5) ? descendant + compound(nested) : blank() + pick(['>', '+', '~']) + blank() + compound(nested);
  }
  // A pseudo-element ends a selector.
  return chance(0.15) ? text + glue() + '::before' : text;
}
function selectorList(nested) {
  let text = selector(nested);
  while (chance(0.3)) text += blank() + ',' + blank() + selector(nested);
  return text;
}

// An unquoted url: up to its ")" a semicolon, a brace or "/*" is part of it; blanks may stand
// inside the parentheses. Trimora warns that it cannot open the file.
const UrlNames = ['data:image/png;base64,iVBO=', 'data:image/svg+xml;utf8,a{b}', 'img/*.png', 'x}y.png',
  'x/*y*/z.png', 'a\\(b\\).png', 'a;b.png', 'c{d}.png', 'e/*f}{.png'];
const url = () => 'url(' + white() + pick(UrlNames) + white() + ')';
// The condition of an @media, @supports or @container block, with its name. lightningcss keeps the
// blanks of a calc() inside @supports as written: one blank there, whose meaning Trimora keeps.
function condition() {
  const sum = (a, b, blank = white1) => 'calc(' + a + blank() + '+' + blank() + b + ')';
  return pick([
    () => '@media' + space() + '(min-width:' + white() + sum('100px', '2em') + ')',
    () => '@supports' + space() + '(width:' + white() + sum('1px', '2px', () => ' ') + ')',
    () => '@container' + space() + '(width' + white() + '>' + white() + sum('1px', '2px') + ')',
    () => '@media' + space() + 'print',
  ])();
}

function declaration() {
  if (join()) {
    const [name, value] = pick(JoinedValues);
    const raw = value.startsWith('calc(');
    const around = raw ? white : blank;
    return { text: name + around() + ':' + around() + joined(value), raw };
  }
  // Each property with values it accepts: the normaliser leaves the tokens of an invalid value as
  // they stand, blanks and comments included.
  const [name, value] = pick([
    () => ['color', pick(['red', '#abc', 'rgb(1,' + white() + '2, 3)'])],
    () => ['margin', '1px' + space() + '2px' + (chance(0.5) ? space() + 'auto' : '')],
    () => ['width', 'calc(1px' + white1() + '+' + white1() + '2px)'],
    () => ['font-family', '"A  B",' + blank() + 'serif'],
    () => ['font-family', pick(['"a  } ; /* x */ b"', "'q\"q {'", '"\\"  ;"']) + ',' + blank() + 'serif'],
    () => ['transition', 'opacity 1s ease-in-out,' + blank() + 'transform 2s'],
    () => ['color', 'red' + blank() + '!important'],
    () => ['font-family', 'a\\62' + space() + 'c,' + blank() + 'serif'],
    () => ['background', pick(['', 'transparent' + space()]) + url() + space() +
      pick(['no-repeat', 'repeat' + space() + 'top' + space() + 'left', 'no-repeat' + space() + 'center'])],
    () => ['background-image', url()],
  ])();
  return { text: name + blank() + ':' + blank() + value, raw: false };
}
function custom() {
  const value = pick(['{ c d }', 'a  b', '{a}b', '{a} b', '[x]', '( 1 2 )', '{ c ; d }', '{ e: f }',
    'a:b', 'x {y}']);
  return '--' + pick(['x', 'y', 'z']) + white() + ':' + white() + value;
}

// The items of a declaration block: declarations, custom properties and, in style rules, nested
// rules, nested @media, @supports and @container, and @layer statements (which lightningcss drops
// with a warning, in the source as in the output).
function block(depth, style, least = 0) {
  const items = [];
  const count = Math.max(least, below(5));
  for (let k = 0; k < count; ++k) {
    const kind = below(11);
    if (style && depth < 3 && kind >= 8 && kind < 10) {
      // An empty nested rule only at the end of its block: removing one between declarations
      // joins them, which the normaliser then orders otherwise (the meaning is the same).
      items.push({ rule: true, text: kind === 8 ? rule(depth + 1, true, k === count - 1)
        : condition() + blank() + '{' + block(depth + 1, true) + '}' });
    } else if (style && kind === 10) {
      items.push({ rule: false, statement: true,
        text: '@layer' + space() + pick(['x', 'x' + blank() + ',' + blank() + 'y']) });
    } else {
      // The tokens of an invalid value stand as written, as a custom property's do.
      const { text, raw } = kind === 7 ? { text: custom(), raw: true } : declaration();
      items.push({ rule: false, custom: raw, text });
    }
  }
  let text = blank();
  items.forEach((item, k) => {
    text += item.text;
    // A declaration ends with a semicolon unless it is the last; after a rule one is optional.
    const last = k === items.length - 1;
    // The normaliser keeps the blanks at the end of a custom property's value that a comment
    // follows: after one, white space only.
    if (!item.rule && (!last || item.statement || chance(0.5))) text += (item.custom ? white() : blank()) + ';';
    else if (item.rule && chance(0.3)) text += blank() + ';';
    text += item.custom && last ? white() : blank();
  });
  return text;
}
function rule(depth, nested, mayBeEmpty = true) {
  const empty = mayBeEmpty && chance(0.15);
  return selectorList(nested) + blank() + '{' + (empty ? pick(['', ' ', '\n', '\t', pick(Comments)]) :
    block(depth, true, mayBeEmpty ? 0 : 1)) + '}';
}
function rules(depth, count) {
  let text = blank();
  for (let k = 0; k < count; ++k) {
    // The top level ignores "<!--" and "-->": the statement after them is read as without.
    if (depth === 0 && chance(0.15))
      text += (join() ? joined(pick(JoinedMarks)) : pick(['<!--', '-->'])) + blank();
    text += item(depth) + blank();
  }
  return text;
}
function keyframes() {
  let text = '@keyframes' + space() + pick(['k', 'spin']) + blank() + '{';
  const count = below(4);
  for (let k = 0; k < count; ++k) {
    text += blank() + pick(['from', 'to', '50%', '0%,' + blank() + '100%']) + blank() + '{' +
      (chance(0.3) ? blank() : block(3, false)) + '}';
  }
  return text + blank() + '}';
}
function item(depth) {
  const kind = below(depth > 1 ? 6 : 12);
  if (kind < 5) return rule(depth, false);
  switch (kind) {
    case 5: return rule(depth, false);
    case 6: return pick(['@media' + space() + '(min-width:' + blank() + '10px)', condition()]) + blank() + '{' +
      rules(depth + 1, below(3)) + '}';
    case 7: return '@supports' + space() + '(display:' + blank() + 'grid)' + blank() + '{' +
      rules(depth + 1, below(3)) + '}';
    case 8: return '@layer' + space() + pick(['reset', 'base']) + blank() + pick([';', '{' + blank() + '}',
      '{' + rules(depth + 1, below(3)) + '}']);
    case 9: return keyframes();
    case 10: return '@font-face' + blank() + '{' + blank() + 'font-family:' + blank() + 'x' + blank() + '}';
    default: return '@media' + space() + 'print' + blank() + '{' + blank() + '}';
  }
}
function sheet() {
  joins = chance(0.3);
  return rules(0, 1 + below(12));
}

// The normalised sheet, and the warnings of the rules lightningcss cannot read.
function normalise(css, file) {
  const result = lightningcss.transform({ filename: file, code: Buffer.from(css), minify: true, errorRecovery: true });
  const warnings = result.warnings.map((w) => w.message);
  return { code: result.code.toString(), warnings, text: result.code.toString() + (warnings.length ? `  (warnings: ${warnings.join('; ')})` : '') };
}
// A nested @layer statement is the only thing of a source that lightningcss cannot read.
const SourceWarning = 'Unexpected token Semicolon';

// Every setting of the passes and of the line ends.
const settings = [];
for (const enters of ['0', '1', '2'])
  for (const comments of ['0', '1'])
    for (const spaces of ['0', '1'])
      for (const empty of ['0', '1']) settings.push({ enters, comments, spaces, empty });

const SheetsPerRound = 16;
const started = Date.now();
let rounds = 0;
let compared = 0;
for (let seed = firstSeed; rounds === 0 || Date.now() - started < seconds * 1000; ++seed) {
  state = seed;
  ++rounds;
  fs.rmSync(work, { recursive: true, force: true });
  fs.mkdirSync(work, { recursive: true });
  const sources = [];
  const expected = [];
  const withJoins = [];
  for (let k = 0; k < SheetsPerRound; ++k) {
    const text = sheet();
    withJoins.push(joins);
    const file = `s${k}.css`;
    fs.writeFileSync(path.join(work, file), text);
    let normalised;
    try {
      normalised = normalise(text, file);
    } catch (e) {
      normalised = { warnings: [e.message] };
    }
    if (normalised.code === undefined || (!joins && normalised.warnings.some((w) => w !== SourceWarning))) {
      console.log(`random: the generator wrote a sheet that does not parse (seed ${seed}, ${file}): ` +
        normalised.warnings.join('; '));
      console.log(JSON.stringify(text));
      process.exit(2);
    }
    expected.push(joins ? normalised.code : normalised.text);
    sources.push(text);
  }
  settings.forEach((s, index) => {
    const dest = `out${index}`;
    const eol = chance(0.5) ? 'lf' : 'crlf';
    const ini = `title=${chance(0.5) ? '' : 'T'}\neol=${eol}\nenters=${s.enters}\ncomments=${s.comments}\n` +
      `spaces=${s.spaces}\nempty=${s.empty}\ndest=${dest}/\n` +
      `files=${sources.map((_, k) => `s${k}.css`).join(' ')}\n`;
    fs.writeFileSync(path.join(work, 'trimora.ini'), ini);
    let log;
    try {
      log = execFileSync(program, [], { cwd: work, encoding: 'latin1' });
    } catch (e) {
      console.log(`random: FAIL: trimora exited with ${e.status} (seed ${seed}, ${JSON.stringify(s)})\n${e.stdout}`);
      process.exit(1);
    }
    if (log.split('\n').some((line) => line.includes('[warn]') && !/^\[warn\] Failed to open '.*' referenced in /.test(line))) {
      console.log(`random: FAIL: trimora warned (seed ${seed}, ${JSON.stringify(s)}):\n${log}`);
      process.exit(1);
    }
    sources.forEach((text, k) => {
      const file = path.join(dest, `s${k}.min.css`);
      const output = fs.readFileSync(path.join(work, file), 'utf8');
      let got;
      try {
        const normalised = normalise(output, file);
        got = withJoins[k] ? normalised.code : normalised.text;
      } catch (e) {
        got = `(does not parse: ${e.message})`;
      }
      ++compared;
      if (got === expected[k]) return;
      console.log(`random: FAIL: seed ${seed}, settings ${JSON.stringify(s)} eol=${eol}, sheet s${k}.css` +
        ` (files kept in ${work})`);
      console.log(`  source:            ${JSON.stringify(text)}`);
      console.log(`  output:            ${JSON.stringify(output)}`);
      console.log(`  source normalised: ${expected[k]}`);
      console.log(`  output normalised: ${got}`);
      process.exit(1);
    });
  });
}
console.log(`random: PASS: ${compared} outputs of ${rounds * SheetsPerRound} random sheets in ${settings.length}` +
  ` settings mean what their sources mean (seeds ${firstSeed} to ${firstSeed + rounds - 1})`);

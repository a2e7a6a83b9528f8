<?php
// What only the PHP side shows: the interpreter's argument rules, the value types of the
// results, texts beyond ASCII, ids beyond 32 bits, and string results that survive
// copying, release and the cycle collector. Usage: php Checks.php <liborvano.so> [rounds].
// Prints every failed check and exits 1 when there is one.
$so = $argv[1];
$rounds = (int)($argv[2] ?? 2000);
$failed = 0;
$passed = 0;
function check($what, $ok) {
  global $failed, $passed;
  if ($ok) { $passed++; return; }
  $failed++;
  fwrite(STDERR, "FAILED: $what\n");
}
// The class of what the call throws, or "none".
function thrown(callable $call) {
  try { $call(); } catch (Throwable $e) { return get_class($e); }
  return 'none';
}

check('extension loaded', extension_loaded('Orvano Module'));
$names = ['OVCreateGrid', 'OVUpdateGrid', 'OVFindGrid', 'OVFindGridsStr', 'OVDeleteGrid', 'OVClear',
  'OVFreeString', 'OVGetBody', 'OVGetPage', 'OVSave', 'OVSaveEx', 'OVSaveToFile', 'OVGetData', 'OVLastError',
  'OVGetLastId', 'OVGetChanges', 'OVLockLibrary', 'OVUnlockLibrary', 'OVSetDebug', 'OVEnterRead',
  'OVLeaveRead', 'OVEnterWrite', 'OVLeaveWrite', 'OVSetGridLocale', 'OVGetExport', 'OVGetSession',
  'OVGetGridSession', 'OVGetCells'];
check('28 functions', count(get_extension_funcs('Orvano Module')) === 28);
foreach ($names as $n) check("$n exists", function_exists($n));
// Reflection shows each function's parameters, all required.
$cells = new ReflectionFunction('OVGetCells');
check('OVGetCells parameters', $cells->getNumberOfRequiredParameters() === 5
  && array_map(fn($p) => $p->getName(), $cells->getParameters()) === ['id', 'Row', 'Col', 'Flags', 'Separator']);
check('OVClear parameters', (new ReflectionFunction('OVClear'))->getNumberOfParameters() === 0);

OVClear();
$layout = "<Grid><Cfg Kind='K'/><Cols><C Name='A'/><C Name='B' Type='Int'/></Cols></Grid>";
$a = OVCreateGrid('', $layout, '', '', '', '');
$b = OVCreateGrid('', "<Grid><Cfg Kind='other'/></Grid>", '', '', '', '');
$c = OVCreateGrid('', $layout, '', '', '', '');
check('ids 0, 1, 2', [$a, $b, $c] === [0, 1, 2]);
check('malformed source gives -3', OVCreateGrid('<Grid', '', '', '', '', '') === -3);
check('FindGridsStr of two grids', OVFindGridsStr(10, "<Grid><Cfg Kind='K'/></Grid>", 0, 0) === '0,2');
check('FindGridsStr with Max 1', OVFindGridsStr(1, "<Grid><Cfg Kind='K'/></Grid>", 0, 0) === '0');
check('FindGridsStr without match', OVFindGridsStr(10, "<Grid><Cfg Kind='none'/></Grid>", 0, 0) === null);

// Wrong argument counts and types throw; extra arguments are ignored.
check('too few arguments', thrown(fn() => OVCreateGrid('', '')) === 'ArgumentCountError');
check('no argument', thrown(fn() => OVGetBody()) === 'ArgumentCountError');
check('no argument to OVFreeString', thrown(fn() => OVFreeString()) === 'ArgumentCountError');
check('string for an id', thrown(fn() => OVGetBody('x', '')) === 'TypeError');
check('array for a text', thrown(fn() => OVFindGrid([])) === 'TypeError');
check('numeric string for an id', OVGetGridSession('2') === OVGetGridSession(2));
check('nothing created by a refused call', OVFindGridsStr(0, '<Grid><Cfg/></Grid>', 0, 0) === '0,1,2');
check('extra arguments ignored', OVDeleteGrid(1, 'more', 3) === 0 && OVGetData(1) === null);
check('deleted id reused', OVCreateGrid('', '<Grid/>', '', '', '', '') === 1);

// Ids beyond the 32-bit range name no grid, never the one of their low bits.
check('id 2^32 + 2 names no grid', OVGetGridSession(4294967296 + 2) === null && OVDeleteGrid(4294967296 + 2) === -1);
check('id -2^32 names no grid', OVGetData(-4294967296) === null);
check('grid 2 still there', is_string(OVGetGridSession(2)));

// Value types of the results.
check('integer result', OVUpdateGrid(0, "<Grid><Cfg X='1'/></Grid>") === 0);
check('missing grid gives -1', OVUpdateGrid(99, '<Grid/>') === -1 && OVSetGridLocale(99, 'C') === -1);
check('missing grid gives null', OVGetBody(99, '') === null && OVGetLastId(99) === null && OVGetChanges(99, 0) === null);
check('locale C, then none', OVSetGridLocale(0, 'C') === 0 && OVSetGridLocale(0, '') === 0);
check('no such locale gives -2', OVSetGridLocale(0, 'xx_NOWHERE.UTF-8') === -2);
check('no last error, no debug log', OVLastError() === null && OVSetDebug(1, '') === -1);
check('OVFreeString gives null and keeps its argument', ($t = 'keep') && OVFreeString($t) === null && $t === 'keep');
check('locks give null', OVEnterRead() === null && OVLeaveRead() === null && OVEnterWrite() === null
  && OVLeaveWrite() === null);
check('lock library', OVLockLibrary($so) === 1 && OVLockLibrary($so) === -1 && OVUnlockLibrary() === 1
  && OVUnlockLibrary() === -1);
check('lock of a missing library', OVLockLibrary('/nonexistent/lib.so') === 0);

// Texts beyond ASCII round-trip in both directions.
$text = "Cr\u{e8}me \u{4e2d} \u{1F600} \u{10FFFF}";
$s = OVGetSession("<Grid><IO Session='$text'/></Grid>");
check('session text round-trips', $s === $text && strlen($s) === strlen($text));
check('empty session is the empty string', OVGetSession('<Grid><IO/></Grid>') === '');
$g = OVCreateGrid('', $layout, '', '', '', '');
check('save non-ASCII cell', OVSave($g, "<Grid><Changes><I id='r1' Added='1' A='$text'/></Changes></Grid>") >= 0);
check('cell round-trips', OVGetCells($g, 'r1', 'A', 0, ',') === $text);
$data = OVGetData($g);
check('data holds the text', is_string($data) && str_contains($data, $text));
check('find by session', OVFindGrid('<Grid><IO Session="' . OVGetGridSession($g) . '"/></Grid>') === $g);

// Long answers: the string record is sized for them.
foreach ([0, 1, 63, 64, 65, 127, 128, 4000, 100000] as $n) {
  $long = str_repeat('x', $n);
  $back = OVGetSession("<Grid><IO Session='$long'/></Grid>");
  check("session of $n bytes", $back === $long);
}

// String results survive copying, release and the cycle collector; none becomes a
// root of the collector (a root that outlives its string is a dangling pointer).
gc_collect_cycles();
$roots = gc_status()['roots'];
$kept = [];
for ($i = 0; $i < $rounds; $i++) {
  $s = OVGetData($g);
  $t = $s;
  $t .= '!';
  $u = $s;
  $k = OVGetSession("<Grid><IO Session='k$i'/></Grid>");
  $kept[$k] = $s;
  unset($u, $t);
  if ($i % 100 == 0) gc_collect_cycles();
  unset($s);
  if ($i % 3 == 0) unset($kept[$k]);
}
check('no collector roots from strings', gc_status()['roots'] <= $roots + 1);
gc_collect_cycles();
check('kept strings intact', count($kept) === $rounds - intdiv($rounds + 2, 3)
  && array_reduce($kept, fn($ok, $v) => $ok && $v === $data, true));
unset($kept);
gc_collect_cycles();

// A file name holding a NUL is refused as one that cannot be opened (it was cut short
// there: "z1.xml\0.txt" wrote z1.xml); XML text is read up to its NUL as before.
$z = OVCreateGrid('', $layout, '', '', '', '');
$d = sys_get_temp_dir() . '/orvano-checks-' . getmypid();
@mkdir($d);
check('NUL in a saved file name', OVSaveToFile($z, "$d/z1.xml\0.txt", 0) === -1 && !file_exists("$d/z1.xml"));
check('save without NUL', OVSaveToFile($z, "$d/zsrc.xml", 0) === 0);
check('NUL in a source file name', OVCreateGrid("$d/zsrc.xml\0.png", '', '', '', '', '') === -1
  && OVCreateGrid('', '', '', '', '', "$d/zsrc.xml\0.png") === -1);
check('source without NUL', OVDeleteGrid(OVCreateGrid("$d/zsrc.xml", '', '', '', '', '')) === 0);
check('XML text read up to its NUL', OVDeleteGrid(OVCreateGrid("<Grid/>\0junk", '', '', '', '', '')) === 0);
check('NUL in a library name', OVLockLibrary("$so\0.x") === 0 && OVUnlockLibrary() === -1);
@unlink("$d/zsrc.xml");
@rmdir($d);
OVDeleteGrid($z);

// More grids than the exports' buffer of ids on the stack, all found with Max 0.
$ids = [];
for ($i = 0; $i < 300; $i++) $ids[] = OVCreateGrid('', "<Grid><Cfg Kind='many'/></Grid>", '', '', '', '');
check('300 grids found', OVFindGridsStr(0, "<Grid><Cfg Kind='many'/></Grid>", 0, 0) === implode(',', $ids));
check('OVClear with an argument', OVClear('ignored') === null);
check('cleared', OVFindGridsStr(0, '<Grid><Cfg/></Grid>', 0, 0) === null);
echo "checks: $passed passed, $failed failed\n";
exit($failed ? 1 : 0);

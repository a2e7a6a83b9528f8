<?php
// Runs the calls of Calls.txt through the PHP functions and prints each result in the
// form of Reference.c. Usage: php Replay.php <Calls.txt> <output> <scratch directory>.
[, $calls, $output, $dir] = $argv;
$out = fopen($output, 'wb');
function put($line, $call, $value) {
  global $out;
  fwrite($out, "$line $call: " . ($value === null ? '(null)' : (string)$value) . "\n");
}
$id = -1;
foreach (file($calls, FILE_IGNORE_NEW_LINES) as $i => $text) {
  $line = $i + 1;
  if ($text === '' || $text[0] === '#') continue;
  $f = array_pad(explode("\t", $text), 8, '');
  $c = $f[0];
  switch ($c) {
    case 'Create': put($line, $c, $id = OVCreateGrid($f[1], $f[2], $f[3], $f[4], $f[5], $f[6])); break;
    case 'GridSession': put($line, $c, OVGetGridSession($id)); break;
    case 'Find': put($line, $c, OVFindGrid($f[1])); break;
    case 'Session': put($line, $c, OVGetSession($f[1])); break;
    case 'FindStr': put($line, $c, OVFindGridsStr((int)$f[1], $f[2], (int)$f[3], 0)); break;
    case 'Body': put($line, $c, OVGetBody($id, $f[1])); break;
    case 'Page': put($line, $c, OVGetPage($id, $f[1])); break;
    case 'SaveEx': put($line, $c, OVSaveEx($id, $f[1], (int)$f[2])); break;
    case 'Save': put($line, $c, OVSave($id, $f[1])); break;
    case 'Changes': put($line, $c, OVGetChanges($id, (int)$f[1])); break;
    case 'LastId': put($line, $c, OVGetLastId($id)); break;
    case 'Cells': put($line, $c, OVGetCells($id, $f[1], $f[2], (int)$f[3], $f[4])); break;
    case 'Export': put($line, $c, OVGetExport($id, $f[1])); break;
    case 'Update': put($line, $c, OVUpdateGrid($id, $f[1])); break;
    case 'Data': put($line, $c, OVGetData($id)); break;
    case 'SaveToFile':
      $path = "$dir/$f[1]";
      put($line, $c, OVSaveToFile($id, $path, (int)$f[2]));
      put($line, 'file', is_file($path) ? file_get_contents($path) : '(none)');
      break;
    case 'Locale': put($line, $c, OVSetGridLocale($id, $f[1])); break;
    case 'LastError': put($line, $c, OVLastError()); break;
    case 'SetDebug': put($line, $c, OVSetDebug((int)$f[1], $f[2])); break;
    case 'Delete': put($line, $c, OVDeleteGrid($id)); break;
    case 'Clear':
      put($line, $c, OVClear() === null ? (OVFindGridsStr(0, "<Grid><Cfg/></Grid>", 0, 0) === null ? 0 : 1) : 'not null');
      break;
    default: fwrite(STDERR, "Replay: unknown call $c on line $line\n"); exit(1);
  }
}
fclose($out);

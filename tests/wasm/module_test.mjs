// The WebAssembly module itself under node: it stands alone (no imports: no
// threads, no growing memory, no JavaScript runtime), exports the nine
// functions by their names, answers the interface's defaults and refusals,
// and a memory that cannot grow makes InitEffect refuse cleanly when full
// instead of failing somewhere inside. (The package around it is tested as
// installed, by package_node_test.mjs.)
//   node module_test.mjs PACKAGE_DIR
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [packageDir] = process.argv.slice(2);
if (!packageDir) {
  console.error('usage: module_test.mjs PACKAGE_DIR');
  process.exit(2);
}
const { PARAM_BYPASS, PARAM_FADE_TIME, SNAPSHOT_LENGTH } = await import(pathToFileURL(join(packageDir, 'interface.js')));
const module = new WebAssembly.Module(readFileSync(join(packageDir, 'sheen-effect.wasm')));
let failures = 0;
function check(name, ok, detail) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${detail ? ': ' + detail : ''}`);
  if (!ok) ++failures;
}

const imports = WebAssembly.Module.imports(module);
check('the module imports nothing', imports.length === 0, imports.map((i) => i.name).join(', '));
const exported = new Set(WebAssembly.Module.exports(module).map((e) => e.name));
const nine = ['InitEffect', 'ReinitEffect', 'Process', 'SetParam', 'GetParam', 'Disable', 'PurgeBuffer',
  'Deallocate', 'GetSpecBufAdress'];
const missing = nine.filter((name) => !exported.has(name));
check('the nine functions are exported', missing.length === 0, missing.join(', '));

const e = new WebAssembly.Instance(module, {}).exports;
e._initialize();
const handle = e.InitEffect(32, 2, 0, 44100);
check('fade time default 600 ms', e.GetParam(handle, PARAM_FADE_TIME) === 600);
check('unknown parameter gives 2', e.GetParam(handle, 0x1234) === 2);
check('bypass off at first', e.GetParam(handle, PARAM_BYPASS) === 0);
check('InitEffect refuses 20 bits', e.InitEffect(20, 2, 1, 48000) === 0);
const lengthPtr = e.malloc(4);
const snapshot = e.GetSpecBufAdress(handle, lengthPtr);
check('the snapshot pointer is stable and its length given',
  snapshot !== 0 && e.GetSpecBufAdress(handle, 0) === snapshot &&
  new Int32Array(e.memory.buffer, lengthPtr, 1)[0] === SNAPSHOT_LENGTH);
const handles = [];
for (let i = 0; i < 1000; ++i) {
  const h = e.InitEffect(32, 2, 0, 48000);
  if (!h) break;
  handles.push(h);
}
check('a full memory makes InitEffect return NULL', handles.length > 0 && handles.length < 1000,
  `${handles.length} instances fit`);
for (const h of handles) e.Deallocate(h);
check('instances fit again after Deallocate', e.InitEffect(32, 2, 0, 48000) !== 0);

if (failures) {
  console.error(`${failures} check(s) failed`);
  process.exit(1);
}

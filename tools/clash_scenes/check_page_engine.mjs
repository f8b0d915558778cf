// The page's engine answers clash requests with the desktop's bytes: for every generated scene,
// tessik-bench clash-replies writes the requests and the replies of the desktop's road, and the
// WebAssembly module's tq_clash_* entry points must return exactly those replies.
// usage: node check_page_engine.mjs TESSIK_WEB_WASM[:MORE...] TESSIK_BENCH SCENE_DIR WORK_DIR
// The first module path that exists is used; exits 77 (skipped) when none is built, or the one
// found predates the clash entry points.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { argv, exit } from 'node:process';
import { WASI } from 'node:wasi';

const [wasmPaths, bench, sceneDir, work] = argv.slice(2);
const wasmPath = wasmPaths.split(':').find((p) => existsSync(p));
if (!wasmPath) {
  console.log(`the page engine is not built: ${wasmPaths}`);
  exit(77);
}
mkdirSync(work, { recursive: true });

const wasi = new WASI({ version: 'preview1', args: [], env: {} });
const module = new WebAssembly.Module(readFileSync(wasmPath));
const instance = new WebAssembly.Instance(module, wasi.getImportObject());
wasi.initialize(instance);
const e = instance.exports;
if (typeof e.tq_clash_prepare !== 'function') {
  console.log(`${wasmPath} has no clash entry points (built before them)`);
  exit(77);
}
const mem = () => new Uint8Array(e.memory.buffer);

const out = e.tq_alloc(8);
function call(fn, bytes) {
  const ptr = e.tq_alloc(bytes.length);
  mem().set(bytes, ptr);
  const status = fn(ptr, bytes.length, out);
  e.tq_free(ptr);
  if (status !== 0) {
    e.tq_last_error(out);
    const [p, n] = new Uint32Array(e.memory.buffer, out, 2);
    return { status, error: new TextDecoder().decode(mem().slice(p, p + n)) };
  }
  const [p, n] = new Uint32Array(e.memory.buffer, out, 2);
  const reply = mem().slice(p, p + n);
  e.tq_free(p);
  return { status, reply };
}

const same = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);
let failures = 0;
let id = 0;
const scenes = readdirSync(sceneDir).filter((f) => f.endsWith('.json')).sort();
for (const file of scenes) {
  id += 1;
  const prefix = join(work, file.replace(/\.json$/, ''));
  execFileSync(bench, ['clash-replies', join(sceneDir, file), String(id), prefix]);
  const read = (ext) => new Uint8Array(readFileSync(`${prefix}.${ext}`));
  const prep = call(e.tq_clash_prepare, read('prepare_request'));
  const run = call(e.tq_clash_run_rule, read('rule_request'));
  const ok = prep.status === 0 && run.status === 0 && same(prep.reply, read('qclp')) &&
    same(run.reply, read('qclr'));
  console.log(`${file}: prepare ${prep.reply?.length ?? prep.error} bytes, run ${run.reply?.length ?? run.error} bytes${ok ? '' : '  <-- differs'}`);
  failures += ok ? 0 : 1;
  e.tq_clash_release(id);
  const gone = call(e.tq_clash_run_rule, read('rule_request'));
  if (gone.status !== 1 || gone.error !== `no clash session ${id}`) {
    console.log(`${file}: a released session answered ${gone.status} ${gone.error}`);
    failures += 1;
  }
}
console.log(`scenes: ${scenes.length}`);
console.log(`differences: ${failures}`);
exit(failures || scenes.length === 0 ? 1 : 0);

// What every browser check and the viewer benchmark share: Debian's Chromium with the flags
// WebGPU needs on SwiftShader, the Vite server of the sources on the loopback address (a secure
// origin, as WebGPU requires), the built front end served by a plain loopback server with the
// desktop scheme's isolation headers, and the check/expect helpers with their summary.

import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer as createHttpServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { createServer } from 'vite';

export const webDir = resolve(fileURLToPath(new URL('..', import.meta.url)));
export const outDir = process.env.QUOVIX_E2E_OUT || '/tmp';
/** The sample models' folder (QUOVIX_SAMPLE_MODELS, else the shared folder beside the checkout). */
export const modelsDir =
  process.env.QUOVIX_SAMPLE_MODELS || resolve(webDir, '../../shared/ifc/real-models');
export const browserPath = process.env.QUOVIX_CHROMIUM || '/usr/bin/chromium';

// WebGPU in headless Chromium on SwiftShader needs these together.
export const GPU_FLAGS = [
  '--no-sandbox',
  '--enable-unsafe-webgpu',
  '--use-vulkan=swiftshader',
  '--use-angle=swiftshader',
  '--enable-features=Vulkan',
];

/** Headless Chromium; with `gpu`, with WebGPU on SwiftShader. */
export function launchBrowser({ gpu = true } = {}) {
  return chromium.launch({
    executablePath: browserPath,
    headless: true,
    ...(gpu ? { args: GPU_FLAGS } : {}),
  });
}

/** Vite serving the sources; `url(path)` is a page's address on it. */
export async function serveSources() {
  const server = await createServer({
    root: webDir,
    configFile: join(webDir, 'vite.config.ts'),
    logLevel: 'warn',
    server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false },
  });
  await server.listen();
  const { port } = server.httpServer.address();
  return { close: () => server.close(), url: (path) => `http://127.0.0.1:${port}${path}` };
}

// Shared memory needs a cross-origin isolated page; the desktop's scheme sends the same two.
export const ISOLATION_HEADERS = {
  'Cross-Origin-Opener-Policy': 'same-origin',
  'Cross-Origin-Embedder-Policy': 'require-corp',
};

export const MIME = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.json': 'application/json',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
  '.txt': 'text/plain; charset=utf-8',
};

/** The engine module's place in the built front end. */
export const ENGINE_FILE = 'engine/tessik-web.wasm';

/** Builds the front end into `dir` (Vite, no server). */
export function buildInto(dir) {
  const vite = join(webDir, 'node_modules', 'vite', 'bin', 'vite.js');
  const r = spawnSync(
    process.execPath,
    [vite, 'build', '--outDir', dir, '--emptyOutDir', '--logLevel', 'warn'],
    { cwd: webDir, stdio: 'inherit' },
  );
  if (r.status !== 0) throw new Error(`vite build failed (${r.status})`);
}

function newestMtime(path) {
  if (!existsSync(path)) return 0;
  const st = statSync(path);
  if (!st.isDirectory()) return st.mtimeMs;
  let newest = st.mtimeMs;
  for (const name of readdirSync(path)) newest = Math.max(newest, newestMtime(join(path, name)));
  return newest;
}

/** The engine module the front end's build copies, as vite.config.ts finds it. */
export const engineSource = () =>
  process.env.QUOVIX_ENGINE_WASM ||
  resolve(webDir, '..', 'build/wasm/engine/processing/tessik-web.wasm');

/**
 * Whether web/dist must be built again: missing, older than a source of the front end or than
 * the engine module, or without the engine module although one is built.
 */
export function distIsStale(dist = join(webDir, 'dist')) {
  const page = join(dist, 'index.html');
  if (!existsSync(page)) return true;
  const built = statSync(page).mtimeMs;
  const inputs = ['src', 'public', 'index.html', 'vite.config.ts', 'package.json'];
  if (inputs.some((p) => newestMtime(join(webDir, p)) > built)) return true;
  const engine = engineSource();
  if (!existsSync(engine)) return false;
  return !existsSync(join(dist, ENGINE_FILE)) || statSync(engine).mtimeMs > built;
}

/**
 * A private copy of web/dist, built first (`npm run build`) when stale. The build and the copy
 * hold the same lock on the front-end folder as the desktop's asset packer, which rewrites
 * dist/ in place, so a check never serves a half-written build. `remove()` deletes the copy.
 */
export function distSnapshot() {
  const dir = mkdtempSync(join(tmpdir(), 'quovix-dist-'));
  const script =
    'if [ "$1" = 1 ] || [ ! -f dist/index.html ]; then npm run --silent build >&2 || exit 1; fi; ' +
    'cp -a dist/. "$2"/';
  const r = spawnSync('flock', [webDir, 'sh', '-c', script, 'sh', distIsStale() ? '1' : '0', dir], {
    cwd: webDir,
    stdio: ['ignore', 'inherit', 'inherit'],
  });
  if (r.status !== 0) {
    rmSync(dir, { recursive: true, force: true });
    throw new Error(`building web/dist failed (${r.status ?? r.error?.message})`);
  }
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

/**
 * A plain loopback server of a built front end (no Vite): the isolation headers on every answer,
 * `application/wasm` for the engine. `url(path)` is a page's address on it; `asked(path)` gives
 * the times (ms) of the requests for one path, where the engine's load retries show. `refuse`
 * answers 404 for the paths it picks, as a deployment without them would; `isolate` false leaves
 * the isolation headers out, as a server that does not know them would.
 */
export async function serveFolder(root, { refuse = () => false, isolate = true } = {}) {
  const isolation = isolate ? ISOLATION_HEADERS : {};
  const asked = new Map();
  const server = createHttpServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
    asked.set(path, [...(asked.get(path) ?? []), performance.now()]);
    const file = normalize(join(root, path === '/' ? 'index.html' : path));
    let body;
    try {
      if (refuse(path) || !file.startsWith(root + sep) || !statSync(file).isFile())
        throw new Error('not found');
      body = readFileSync(file);
    } catch {
      res.writeHead(404, isolation).end();
      return;
    }
    res.writeHead(200, {
      'Content-Type': MIME[extname(file)] ?? 'application/octet-stream',
      ...isolation,
    });
    res.end(body);
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    server,
    origin,
    url: (path) => origin + path,
    asked: (path) => asked.get(path) ?? [],
    close: () => new Promise((ok) => server.close(ok)),
  };
}

/** The address of the shared WebGPU page running one of its scripts ("renderer", "bench"). */
export const gpuPagePath = (page) => `/e2e/gpu_page/index.html?page=${page}`;

export function expect(cond, what) {
  if (!cond) throw new Error(what);
}

/**
 * A list of named checks: `check` runs one and prints ok or FAIL (with the error's stack when
 * `stacks`, else its message); `fail` records a failure outside any check; `exit` prints the
 * summary and ends the process, failing when a check failed or, unless `allowNone`, none ran.
 */
export function checkList({ stacks = false } = {}) {
  const results = [];
  const detail = (err) =>
    String((stacks ? err?.stack : err?.message) ?? err)
      .split('\n')
      .join('\n     ');
  return {
    async check(name, fn) {
      try {
        await fn();
        results.push([name, null]);
        console.log(`ok   ${name}`);
      } catch (err) {
        results.push([name, err]);
        console.log(`FAIL ${name}\n     ${detail(err)}`);
      }
    },
    fail(name, err) {
      results.push([name, err]);
      console.log(`FAIL ${name}\n     ${err?.stack ?? err}`);
    },
    exit({ allowNone = false } = {}) {
      const failed = results.filter(([, e]) => e).length;
      console.log(`e2e: ${results.length - failed} passed, ${failed} failed`);
      process.exit(failed === 0 && (results.length > 0 || allowNone) ? 0 : 1);
    },
  };
}

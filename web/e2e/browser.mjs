// What every browser check and the viewer benchmark share: Debian's Chromium with the flags
// WebGPU needs on SwiftShader, the Vite server of the sources on the loopback address (a secure
// origin, as WebGPU requires), and the check/expect helpers with their summary.

import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { createServer } from 'vite';

export const webDir = resolve(fileURLToPath(new URL('..', import.meta.url)));
export const outDir = process.env.QUOVIX_E2E_OUT || '/tmp';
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

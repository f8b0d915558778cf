import preact from '@preact/preset-vite';
import { existsSync, readFileSync } from 'node:fs';
import { env } from 'node:process';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

// The engine compiled for the page, from the WebAssembly build: QUOVIX_ENGINE_WASM names the
// file, the checkout's build/wasm holds it by default. The dev server serves it and the build
// writes it at the one location the page asks for; without it the front end still builds and
// the page's engine load fails cleanly.
const ENGINE_ASSET = 'engine/tessik-web.wasm';

function engineModule(): Plugin {
  const path =
    env['QUOVIX_ENGINE_WASM'] ||
    decodeURIComponent(
      new URL('../build/wasm/engine/processing/tessik-web.wasm', import.meta.url).pathname,
    );
  return {
    name: 'quovix-engine-module',
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        if ((req.url ?? '').split('?')[0] !== `/${ENGINE_ASSET}`) return next();
        if (!existsSync(path)) {
          res.statusCode = 404;
          res.end();
          return;
        }
        res.setHeader('Content-Type', 'application/wasm');
        res.end(readFileSync(path));
      });
    },
    generateBundle() {
      if (existsSync(path))
        this.emitFile({ type: 'asset', fileName: ENGINE_ASSET, source: readFileSync(path) });
      else
        this.warn(`the engine module ${path} is not built; the page will not mesh models itself`);
    },
  };
}

// Shared memory (the geometry workers all read one copy of the model bytes) exists only in a
// cross-origin isolated page: every server of the front end sends these two, as the desktop's
// own scheme does.
export const ISOLATION_HEADERS = {
  'Cross-Origin-Opener-Policy': 'same-origin',
  'Cross-Origin-Embedder-Policy': 'require-corp',
} as const;

// One config for the build and the unit tests. Relative asset URLs let the same dist/ be served
// from the desktop's own scheme and from any folder of a plain web server.
export default defineConfig({
  base: './',
  plugins: [preact(), engineModule()],
  server: { headers: { ...ISOLATION_HEADERS } },
  preview: { headers: { ...ISOLATION_HEADERS } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
  },
  test: {
    environment: 'jsdom',
    include: ['tests/**/*.test.ts', 'tests/**/*.test.tsx'],
    setupFiles: ['tests/setup.ts'],
    restoreMocks: true,
    // A hang guard, not a speed check: the first test of a file that boots a whole window also
    // transforms the app's module graph, which on a loaded two-core machine takes several seconds.
    testTimeout: 20_000,
  },
});

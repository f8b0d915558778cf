import preact from '@preact/preset-vite';
import { defineConfig } from 'vitest/config';

// One config for the build and the unit tests. Relative asset URLs let the same dist/ be served
// from the desktop's own scheme and from any folder of a plain web server.
// Shared memory (the geometry workers all read one copy of the model bytes) exists only in a
// cross-origin isolated page: every server of the front end sends these two, as the desktop's
// own scheme does.
export const ISOLATION_HEADERS = {
  'Cross-Origin-Opener-Policy': 'same-origin',
  'Cross-Origin-Embedder-Policy': 'require-corp',
} as const;

export default defineConfig({
  base: './',
  plugins: [preact()],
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
  },
});

import preact from '@preact/preset-vite';
import { defineConfig } from 'vitest/config';

// One config for the build and the unit tests. Relative asset URLs let the same dist/ be served
// from the desktop's own scheme and from any folder of a plain web server.
export default defineConfig({
  base: './',
  plugins: [preact()],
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

// The markup benchmark in Debian's Chromium: 1,000 sketches in the real SVG layer while the
// camera orbits. Prints, per frame, the paths alone (`markup_chromium_frame_ms`, the figure of
// bench/markup.bench.ts in a browser), the overlay's whole redraw with what the browser does on
// writing the paths, the style and layout left after it, and a redraw under a still camera
// while a line is drawn. Best of three rounds; a measurement, not a check.
//
// Usage: node e2e/markup_bench.mjs

import { existsSync } from 'node:fs';
import { loadavg } from 'node:os';
import { browserPath, gpuPagePath, launchBrowser, serveSources } from './browser.mjs';

if (!existsSync(browserPath)) {
  console.log(`skip: no Chromium at ${browserPath}`);
  process.exit(0);
}

const FRAMES = 60;
const ROUNDS = 3;

let server;
let browser;
let failed = false;
try {
  server = await serveSources();
  browser = await launchBrowser({ gpu: false });
  const page = await browser.newPage({ viewport: { width: 1600, height: 900 } });
  page.on('pageerror', (e) => console.log(`pageerror: ${e.message}`));
  await page.goto(server.url(gpuPagePath('markup-bench')), { waitUntil: 'load' });
  await page.waitForFunction(() => window.__markup !== undefined, null, { timeout: 120_000 });
  await page.evaluate((n) => window.__markup.run(n), FRAMES); // warm-up
  const rounds = [];
  for (let r = 0; r < ROUNDS; r++)
    rounds.push(await page.evaluate((n) => window.__markup.run(n), FRAMES));
  const best = (key) => Math.min(...rounds.map((x) => x[key]));
  const lines = {
    markup_chromium_shapes: 1000,
    markup_chromium_frame_ms: best('frame'),
    markup_chromium_draw_ms: best('draw'),
    markup_chromium_layout_ms: best('layout'),
    markup_chromium_draft_still_ms: best('drafting'),
    load_average_1m: loadavg()[0],
  };
  for (const [name, value] of Object.entries(lines))
    console.log(`${name}: ${Number.isInteger(value) ? value : value.toFixed(3)}`);
} catch (err) {
  failed = true;
  console.log(`markup bench failed: ${err?.stack ?? err}`);
} finally {
  await browser?.close();
  await server?.close();
}
process.exit(failed ? 1 : 0);

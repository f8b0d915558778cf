// The web viewer's label benchmark in Debian's Chromium with WebGPU on SwiftShader: a grid of
// labelled boxes (5,041 by default), the time from turning labels on to the first drawn labels,
// and the frames of a camera orbit with labels off and on: the overlay's placing per frame and
// the whole frame until the page's next animation frame. Prints `name: value` lines; a
// measurement, not a check.
//
// Usage: node e2e/labels_bench.mjs [side]   (side × side boxes, default 71)

import { existsSync } from 'node:fs';
import { loadavg } from 'node:os';
import { browserPath, gpuPagePath, launchBrowser, serveSources } from './browser.mjs';

if (!existsSync(browserPath)) {
  console.log(`skip: no Chromium at ${browserPath}`);
  process.exit(0);
}

const SIDE = Number(process.argv[2] ?? 71);
const FRAMES = 120;

const mean = (v) => v.reduce((s, x) => s + x, 0) / v.length;
const quantile = (v, q) => {
  const s = [...v].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};

let server;
let browser;
let failed = false;
try {
  server = await serveSources();
  browser = await launchBrowser();
  const page = await browser.newPage({ viewport: { width: 1140, height: 720 } });
  page.on('pageerror', (e) => console.log(`pageerror: ${e.message}`));
  await page.goto(server.url(gpuPagePath('labels')), { waitUntil: 'load' });
  await page.waitForFunction(() => window.__labels !== undefined, null, { timeout: 240_000 });
  const ready = await page.evaluate(() => window.__labels.ready);
  if (ready !== 'ok') throw new Error(`renderer did not start: ${ready}`);
  const L = (fn, arg) => page.evaluate(fn, arg);
  await L((n) => window.__labels.layBoxes(n), SIDE);
  await L((d) => window.__labels.camera([0, d * 0.9, d * 1.2], [0, 0, 0]), SIDE);

  // Warm-up orbit: pipelines and the page's code paths compiled before anything is timed.
  await L(() => window.__labels.orbit(20));
  const off = await L((n) => window.__labels.orbit(n), FRAMES);
  const t0 = Date.now();
  await L(() => window.__labels.labels(true, 'Name, Tag'));
  const first = await L(() => window.__labels.drawn(350, 120_000));
  const firstMs = Date.now() - t0;
  const on = await L((n) => window.__labels.orbit(n), FRAMES);
  const lines = {
    labels_elements: SIDE * SIDE,
    labels_drawn: first.length,
    labels_first_draw_ms: firstMs,
    labels_orbit_frames: FRAMES,
    labels_place_off_mean_ms: mean(off.place),
    labels_place_on_mean_ms: mean(on.place),
    labels_place_on_p95_ms: quantile(on.place, 0.95),
    labels_frame_off_mean_ms: mean(off.frame),
    labels_frame_on_mean_ms: mean(on.frame),
    labels_frame_on_p95_ms: quantile(on.frame, 0.95),
    labels_place_share_percent: (100 * mean(on.place)) / mean(on.frame),
    load_average_1m: loadavg()[0],
  };
  for (const [name, value] of Object.entries(lines))
    console.log(`${name}: ${Number.isInteger(value) ? value : value.toFixed(2)}`);
} catch (err) {
  failed = true;
  console.log(`labels bench failed: ${err?.stack ?? err}`);
} finally {
  await browser?.close();
  await server?.close();
}
process.exit(failed ? 1 : 0);

// The clash list benchmark in Debian's Chromium: the clash panel over a run of 10,000 clashes,
// the time until its first frame is painted and the frame times while the list is scrolled a
// step each frame (the list draws more rows as it nears its end). Prints `name: value` lines; a
// measurement, not a check.
//
// Usage: node e2e/clash_list_bench.mjs [clashes]

import { existsSync } from 'node:fs';
import { loadavg } from 'node:os';
import { browserPath, launchBrowser, serveSources } from './browser.mjs';

if (!existsSync(browserPath)) {
  console.log(`skip: no Chromium at ${browserPath}`);
  process.exit(0);
}

const CLASHES = Number(process.argv[2] ?? 10_000);
const FRAMES = 240;
const STEP = 120;

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];

let server;
let browser;
let failed = false;
try {
  server = await serveSources();
  browser = await launchBrowser({ gpu: false });
  const page = await browser.newPage({ viewport: { width: 400, height: 920 } });
  page.on('pageerror', (e) => console.log(`pageerror: ${e.message}`));
  await page.goto(server.url('/e2e/clash_bench/index.html'), { waitUntil: 'load' });
  await page.waitForFunction(() => window.__clashBench !== undefined, null, { timeout: 120_000 });
  // A first small run warms the module and the styles, as a page that has shown the panel has.
  await page.evaluate(() => window.__clashBench.paint(10));
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => window.__clashBench !== undefined, null, { timeout: 120_000 });
  const painted = await page.evaluate((n) => window.__clashBench.paint(n), CLASHES);
  const scrolled = await page.evaluate(
    ([frames, step]) => window.__clashBench.scroll(frames, step),
    [FRAMES, STEP],
  );
  const times = [...scrolled.frames].sort((a, b) => a - b);
  const mean = times.reduce((s, v) => s + v, 0) / times.length;
  const lines = {
    clash_list_clashes: CLASHES,
    clash_list_first_paint_ms: painted.firstPaintMs,
    clash_list_rows_first: painted.rows,
    clash_list_scroll_frames: times.length,
    clash_list_scroll_frame_mean_ms: mean,
    clash_list_scroll_frame_p95_ms: quantile(times, 0.95),
    clash_list_scroll_frame_max_ms: times[times.length - 1],
    clash_list_rows_after_scroll: scrolled.rows,
    load_average_1m: loadavg()[0],
  };
  for (const [name, value] of Object.entries(lines))
    console.log(`${name}: ${Number.isInteger(value) ? value : value.toFixed(1)}`);
} catch (err) {
  failed = true;
  console.log(`clash list bench failed: ${err?.stack ?? err}`);
} finally {
  await browser?.close();
  await server?.close();
}
process.exit(failed ? 1 : 0);

// The plugin message round trip in Debian's Chromium: with 10,000 selected ids (or the count
// given), a sandboxed frame asks the real plugin host for the selection 200 times and times each
// answer. Prints `name: value` lines; a measurement, not a check.
//
// Usage: node e2e/plugin_bench.mjs [ids]

import { existsSync } from 'node:fs';
import { loadavg } from 'node:os';
import { browserPath, gpuPagePath, launchBrowser, serveSources } from './browser.mjs';

if (!existsSync(browserPath)) {
  console.log(`skip: no Chromium at ${browserPath}`);
  process.exit(0);
}

const IDS = Number(process.argv[2] ?? 10_000);
const RUNS = 200;
const quantile = (v, q) => {
  const s = [...v].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};

let server;
let browser;
let failed = false;
try {
  server = await serveSources();
  browser = await launchBrowser({ gpu: false });
  const page = await browser.newPage();
  page.on('pageerror', (e) => console.log(`pageerror: ${e.message}`));
  await page.goto(server.url(`${gpuPagePath('plugin-bench')}&ids=${IDS}`), { waitUntil: 'load' });
  await page.waitForFunction(() => window.__pluginBench !== undefined, null, { timeout: 120_000 });
  await page.waitForFunction(() => document.querySelector('iframe') !== null);
  const frame = await (async () => {
    for (let i = 0; i < 200; i++) {
      const f = page.frames().find((x) => x !== page.mainFrame());
      if (f && (await f.evaluate(() => typeof window.run === 'function').catch(() => false)))
        return f;
      await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error('the bench frame did not start');
  })();
  const onLoad = await frame.evaluate(() => window.loaded);
  const { times, size } = await frame.evaluate((n) => window.run(n), RUNS);
  if (size !== IDS || onLoad !== IDS) throw new Error(`answered ${size} ids, ${onLoad} on load`);
  console.log(`plugin_selected_ids: ${IDS}`);
  console.log(`plugin_get_selection_median_ms: ${quantile(times, 0.5).toFixed(3)}`);
  console.log(`plugin_get_selection_p95_ms: ${quantile(times, 0.95).toFixed(3)}`);
  console.log(`plugin_get_selection_max_ms: ${Math.max(...times).toFixed(3)}`);
  console.log(
    `load_average: ${loadavg()
      .map((x) => x.toFixed(2))
      .join(' ')}`,
  );
} catch (err) {
  failed = true;
  console.log(`FAIL ${err?.stack ?? err}`);
} finally {
  await browser?.close();
  await server?.close();
}
process.exit(failed ? 1 : 0);

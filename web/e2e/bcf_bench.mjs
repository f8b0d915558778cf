// The BCF archive benchmark in Debian's Chromium: how long reading and writing a 500-topic
// archive takes beside fflate's bare unzip and zip, and whether the import the saved views panel
// runs leaves the page any task over 50 ms. Prints `name: value` lines; a measurement, not a check.
//
// Usage: node e2e/bcf_bench.mjs

import { existsSync } from 'node:fs';
import { browserPath, gpuPagePath, launchBrowser, serveSources } from './browser.mjs';

if (!existsSync(browserPath)) {
  console.log(`skip: no Chromium at ${browserPath}`);
  process.exit(0);
}

let server;
let browser;
let failed = false;
try {
  server = await serveSources();
  browser = await launchBrowser({ gpu: false });
  const page = await browser.newPage();
  page.on('pageerror', (e) => console.log(`pageerror: ${e.message}`));
  await page.goto(server.url(gpuPagePath('bcf-bench')), { waitUntil: 'load' });
  await page.waitForFunction(() => window.__bcfBench !== undefined, null, { timeout: 120_000 });
  const figures = await page.evaluate(() => window.__bcfBench());
  for (const [name, value] of Object.entries(figures))
    console.log(`${name}: ${Number.isInteger(value) ? value : value.toFixed(1)}`);
} catch (err) {
  failed = true;
  console.log(`bcf bench failed: ${err?.stack ?? err}`);
} finally {
  await browser?.close();
  await server?.close();
}
process.exit(failed ? 1 : 0);

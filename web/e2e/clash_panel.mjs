// The clash panel's review side in Debian's Chromium: names, comments and authors with markup
// stay text, and a screenshot of the panel goes to $QUOVIX_E2E_OUT (default /tmp).
//
// Usage: node e2e/clash_panel.mjs

import { join } from 'node:path';
import { checkList, expect, launchBrowser, outDir, serveSources } from './browser.mjs';

const { check, exit } = checkList({ stacks: true });
let server;
let browser;
try {
  server = await serveSources();
  browser = await launchBrowser();
  const page = await browser.newPage({ viewport: { width: 400, height: 920 } });
  const problems = [];
  page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
  await page.goto(server.url('/e2e/clash_page/index.html'), { waitUntil: 'load' });
  await page.waitForFunction(() => window.__clash !== undefined, null, { timeout: 120_000 });
  const ready = await page.evaluate(() => window.__clash.ready);
  if (ready !== 'ok') throw new Error(`page did not start: ${ready}\n${problems.join('\n')}`);
  await page.waitForSelector('.clash-review');

  await check('markup in names, comments and authors is shown as text', async () => {
    const seen = await page.evaluate(() => ({
      images: document.querySelectorAll('#panel img').length,
      bold: document.querySelectorAll('#panel b').length,
      scripts: document.querySelectorAll('#panel script').length,
      pwned: window.__clash.pwned ?? null,
      author: document.querySelector('.clash-review-author')?.textContent,
      text: document.querySelector('.clash-review-text')?.textContent,
      pair: document.querySelector('.clash-review-pair')?.textContent,
    }));
    expect(seen.images === 0 && seen.bold === 0 && seen.scripts === 0, JSON.stringify(seen));
    expect(seen.pwned === null, 'a name ran script');
    expect(seen.author === 'Ana <ana@x>', `author ${seen.author}`);
    expect(seen.text === 'Moved 5 cm up <script>x</script>', `comment ${seen.text}`);
    expect(seen.pair.includes('<img src=x'), `pair ${seen.pair}`);
  });

  await check('the status filter and the revision filter count the run', async () => {
    const labels = await page.$$eval('.clash-status-filter label', (ls) =>
      ls.map((l) => l.textContent),
    );
    expect(labels.join('|') === 'Open (2)|Accepted (1)|Resolved (0)|Skipped (0)', labels.join('|'));
    await page.waitForSelector('.clash-revision-filter');
    const counts = await page.$$eval('.clash-revision-filter option', (os) =>
      os.map((o) => o.getAttribute('data-count')),
    );
    expect(counts.join(',') === '3,1,2,0,0', counts.join(','));
  });

  await check('the panel is drawn', async () => {
    const shot = join(outDir, 'quovix-clash-review-panel.png');
    await page.locator('#panel').screenshot({ path: shot });
    console.log(`     screenshot: ${shot}`);
    expect(problems.length === 0, problems.join('\n'));
  });
} finally {
  await browser?.close();
  await server?.close();
}
exit();

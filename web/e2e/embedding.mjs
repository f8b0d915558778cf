// The web viewer inside another origin's page, in Debian's Chromium: the built front end on one
// loopback origin, framed by an embedding page on another. The viewer says it is ready once,
// "open-sample" {tool: "ids"} opens the bundled sample house (no outside request) with the IDS
// panel on the right, "set-tool" "clash" opens
// the clash tab; then, the viewer opened on
// its own origin, the theme toggle and "de" work in its header. (A frame of another site gets no
// storage of its own in Chromium, so the stored theme is checked at the top level.)
//
// Usage: node e2e/embedding.mjs
//   QUOVIX_E2E_OUT  where screenshots go (default /tmp)
// Exits 77 (skipped) without Chromium, the engine module in the build, or WebGPU.

import { createServer } from 'node:http';
import { existsSync } from 'node:fs';
import { browserPath, checkList, expect, launchBrowser, serveFolder } from './browser.mjs';
import { builtFrontEnd, shooter, skip } from './session.mjs';

const shoot = shooter('embedding');
const TIMEOUT = 120_000;

if (!existsSync(browserPath)) skip(`no Chromium at ${browserPath}`);
const dist = builtFrontEnd();
const { check, fail, exit } = checkList();
let viewer;
let embedder;
let browser;
try {
  viewer = await serveFolder(dist.dir);
  // The embedding page: another origin (localhost, not 127.0.0.1) that frames the viewer and
  // counts what it says.
  const viewerUrl = viewer.url('/index.html');
  const page = `<!doctype html><html><body style="margin:0">
<iframe id="v" src="${viewerUrl}" style="width:1280px;height:800px;border:0"
  allow="cross-origin-isolated"></iframe>
<script>
  window.__ready = 0;
  window.addEventListener('message', (e) => {
    if (e.data && e.data.type === 'quovix:embed:ready') window.__ready++;
  });
  window.__send = (m) => document.getElementById('v').contentWindow.postMessage(m, '*');
</script></body></html>`;
  embedder = createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }).end(page);
  });
  await new Promise((ok) => embedder.listen(0, '127.0.0.1', ok));
  const embedUrl = `http://localhost:${embedder.address().port}/`;
  browser = await launchBrowser();
  const context = await browser.newContext({ viewport: { width: 1300, height: 820 } });
  const tab = await context.newPage();
  const problems = [];
  tab.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
  const outside = [];
  tab.on('request', (r) => {
    const u = new URL(r.url());
    const web = u.protocol === 'http:' || u.protocol === 'https:';
    if (web && u.hostname !== '127.0.0.1' && u.hostname !== 'localhost') outside.push(r.url());
  });
  await tab.goto(embedUrl, { waitUntil: 'load' });
  const frame = () => tab.frames().find((f) => f.url().startsWith(viewer.origin));

  await check('the framed viewer says it is ready once', async () => {
    await tab.waitForFunction(() => window.__ready >= 1, null, { timeout: 30_000 });
    await tab.waitForTimeout(500);
    expect((await tab.evaluate(() => window.__ready)) === 1, 'ready more than once');
  });

  await check(
    '"open-sample" {tool: "ids"} opens the bundled house and the IDS panel offline',
    async () => {
      await tab.evaluate(() => window.__send({ type: 'quovix:embed:open-sample', tool: 'ids' }));
      await frame().waitForFunction(
        () => document.querySelector('[data-top-file-name]')?.textContent === 'small_house.ifc',
        null,
        { timeout: TIMEOUT },
      );
      // The IDS panel behind its own tab on the right, opened through the dock.
      await frame().waitForSelector('.browser-side-right[data-browser-panel="ids"]', {
        timeout: 30_000,
      });
      const tabs = await frame().evaluate(() =>
        [...document.querySelectorAll('.browser-side-right [data-browser-tab]')].map(
          (b) => `${b.dataset.browserTab}:${b.getAttribute('aria-selected')}`,
        ),
      );
      expect(tabs.join(',') === 'properties:false,ids:true', `right tabs ${tabs}`);
      expect(outside.length === 0, `outside requests: ${outside.join(', ')}`);
      await shoot(tab, 'sample');
    },
  );

  await check('"set-tool" "clash" opens the clash tab', async () => {
    await tab.evaluate(() => window.__send({ type: 'quovix:embed:set-tool', tool: 'clash' }));
    await frame().waitForSelector('[data-browser-panel="clash"]', { timeout: 30_000 });
    await shoot(tab, 'set-tool-clash');
  });

  await check('the theme toggle flips data-theme and "norvel:theme"; "de" re-labels', async () => {
    const own = await context.newPage();
    own.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
    await own.goto(viewerUrl, { waitUntil: 'load' });
    await own.waitForFunction(() => window.__quovixBooted === true, null, { timeout: 30_000 });
    const before = await own.evaluate(() => document.documentElement.dataset.theme);
    await own.click('[data-top-theme]');
    const after = await own.evaluate(() => [
      document.documentElement.dataset.theme,
      localStorage.getItem('norvel:theme'),
    ]);
    expect(after[0] !== before && after[1] === after[0], `theme ${before} -> ${after}`);
    await own.selectOption('[data-top-language]', 'de');
    const label = await own.textContent('[data-top-add-plugin]');
    expect(label === 'Werkzeug oder Plugin hinzufügen', `label ${label}`);
    await shoot(own, 'theme-de');
    await own.selectOption('[data-top-language]', 'en');
    await own.close();
  });

  await check('the page reported no error', async () => {
    expect(problems.length === 0, problems.join('\n'));
  });
  await context.close();
} catch (err) {
  fail('setup', err);
} finally {
  await browser?.close();
  await viewer?.close();
  if (embedder) await new Promise((ok) => embedder.close(ok));
  dist.remove();
}
exit();

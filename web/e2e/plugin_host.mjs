// A plugin panel in the browser build (Debian's Chromium, WebGPU on SwiftShader) on IfcOpenHouse.
// The plugin page is served by a second loopback server, another origin, with no CORP or COEP
// headers, while the viewer's page is cross-origin isolated: the frame still loads, gets the
// selection on load and after a click on a wall, has its model request answered with ids,
// names, formats and tags only, cannot read the viewer's document or storage, and a frame that
// is not a plugin panel gets no answer to the same request.
//
// Usage: node e2e/plugin_host.mjs
//   QUOVIX_SAMPLE_MODELS  folder of the sample models (default ../../shared/ifc/real-models)
//   QUOVIX_E2E_OUT        where screenshots go (default /tmp)
// Exits 77 (skipped) without Chromium, the sample, the engine module in the build, or WebGPU.

import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { expect } from './browser.mjs';
import {
  dropFile,
  requireSamples,
  runSteps,
  sampleSession,
  shooter,
  waitReady,
} from './session.mjs';

const HOUSE_NAME = 'IfcOpenHouse_IFC4.ifc';
const [house] = requireSamples([HOUSE_NAME]);
const shoot = shooter('plugin-host');

// The plugin: it records what reaches it and asks the viewer for the models when told to.
const PLUGIN_PAGE = `<!doctype html><meta charset="utf-8"><title>probe</title>
<body style="font:13px sans-serif">Probe plugin
<script>
  window.received = [];
  window.addEventListener('message', (e) => window.received.push(e.data));
  window.ask = (requestId) =>
    parent.postMessage({ type: 'quovix:plugin:get-models', requestId }, '*');
  window.reach = () => {
    const out = {};
    try { out.document = typeof parent.document.title; } catch (e) { out.document = 'threw'; }
    try { out.storage = typeof parent.localStorage.length; } catch (e) { out.storage = 'threw'; }
    return out;
  };
</script></body>`;

// No CORP, COEP or CORS headers: a plain page elsewhere.
const pluginServer = createServer((req, res) => {
  if (new URL(req.url ?? '/', 'http://x').pathname !== '/plugin.html') {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }).end(PLUGIN_PAGE);
});
await new Promise((ok) => pluginServer.listen(0, '127.0.0.1', ok));
const PLUGIN_URL = `http://127.0.0.1:${pluginServer.address().port}/plugin.html`;

const rgb = (png, x, y) => {
  const i = (Math.round(y) * png.width + Math.round(x)) * 4;
  return [png.data[i], png.data[i + 1], png.data[i + 2]];
};
// The house's walls: a light warm grey.
const isWall = ([r, g, b]) => r > 120 && r < 235 && Math.abs(r - g) < 18 && r - b > 4 && r - b < 40;

const until = async (cond, what, ms = 15_000) => {
  const end = Date.now() + ms;
  for (;;) {
    const v = await cond();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
};

const session = { models: [HOUSE_NAME], page: { viewport: { width: 1400, height: 860 } } };

await sampleSession(
  session,
  async ({ page, check, fail }) => {
    // Every address the page and its frames ask for, from here on.
    const requests = [];
    page.on('request', (r) => requests.push(r.url()));
    const pluginFrame = () => page.frames().find((f) => f.url().startsWith(PLUGIN_URL + '?panel'));
    const received = async () => (await pluginFrame()?.evaluate(() => window.received)) ?? [];
    const selections = async () =>
      (await received()).filter((m) => m?.type === 'quovix:host:selection-changed');
    await runSteps({ check, fail }, [
      [
        'the house loads and QuovixPlugins.registerPanel opens plugin:probe on the right',
        async () => {
          await dropFile(page, HOUSE_NAME, readFileSync(house));
          await waitReady(page, 120_000);
          const id = await page.evaluate(
            (url) =>
              window.QuovixPlugins.registerPanel({
                id: 'probe',
                title: 'Probe',
                iframeUrl: url,
                openImmediately: true,
              }),
            PLUGIN_URL + '?panel',
          );
          expect(id === 'plugin:probe', `registered as ${id}`);
          const frame = page.locator(
            '[data-browser-panel="plugin:probe"] iframe.plugin-panel-iframe',
          );
          await frame.waitFor({ timeout: 10_000 });
          const url = await page.locator('[data-plugin-url]').innerText();
          expect(url === PLUGIN_URL + '?panel', `the card shows ${url}`);
        },
      ],
      [
        'the plugin page from another origin without CORP loads and gets the selection on load',
        async () => {
          await until(() => pluginFrame(), 'the plugin frame');
          const text = await until(
            () =>
              pluginFrame()
                .evaluate(() => document.body?.innerText ?? '')
                .catch(() => ''),
            "the plugin page's text",
          );
          expect(text.includes('Probe plugin'), `the frame shows ${JSON.stringify(text)}`);
          const first = await until(async () => (await selections())[0], 'a first selection');
          expect(first.selectedId === null && Array.isArray(first.multiIds), JSON.stringify(first));
          await shoot(page, 'loaded');
        },
      ],
      [
        'the frame is sandboxed to scripts and forms, without referrer, features or credentials',
        async () => {
          const frame = page.locator(
            '[data-browser-panel="plugin:probe"] iframe.plugin-panel-iframe',
          );
          const attrs = await frame.evaluate((f) => ({
            sandbox: f.getAttribute('sandbox'),
            referrer: f.getAttribute('referrerpolicy'),
            allow: f.getAttribute('allow'),
            credentialless: f.credentialless === true,
          }));
          expect(
            JSON.stringify(attrs) ===
              JSON.stringify({
                sandbox: 'allow-scripts allow-forms',
                referrer: 'no-referrer',
                allow: '',
                credentialless: true,
              }),
            JSON.stringify(attrs),
          );
        },
      ],
      [
        'a click on a wall sends the new selection to the plugin',
        async () => {
          const box = await page.locator('.ifc-canvas').boundingBox();
          const png = await shoot(page, 'before-click', box);
          const walls = [];
          for (let y = 0; y < png.height; y += 3)
            for (let x = 0; x < png.width; x += 3) if (isWall(rgb(png, x, y))) walls.push([x, y]);
          expect(walls.length > 200, `only ${walls.length} wall pixels are seen`);
          const before = (await selections()).length;
          let got = null;
          for (const [x, y] of walls.filter((_, i) => i % 23 === 0).slice(0, 25)) {
            await page.mouse.click(box.x + x, box.y + y);
            got = await until(
              async () => (await selections()).slice(before).find((m) => m.selectedId !== null),
              'a selection',
              1_500,
            ).catch(() => null);
            if (got) break;
          }
          expect(got, 'no click on a wall reached the plugin as a selection');
          const selected = await page.evaluate(() => window.__quovixVisibility().selected);
          expect(
            got.multiIds.includes(got.selectedId) && selected.includes(got.selectedId),
            `plugin ${JSON.stringify(got)}, page ${JSON.stringify(selected)}`,
          );
          await shoot(page, 'wall-selected');
        },
      ],
      [
        'get-models is answered with ids, names, formats and tags only',
        async () => {
          await pluginFrame().evaluate(() => window.ask('m-1'));
          const reply = await until(
            async () =>
              (await received()).find(
                (m) => m?.type === 'quovix:host:response' && m.requestId === 'm-1',
              ),
            'the answer',
          );
          const models = reply.payload?.models;
          expect(Array.isArray(models) && models.length === 1, JSON.stringify(reply));
          const [m] = models;
          expect(
            JSON.stringify(Object.keys(m).sort()) === '["format","id","name","tag"]' &&
              m.name === HOUSE_NAME &&
              m.format === 'step',
            JSON.stringify(m),
          );
        },
      ],
      [
        "the plugin cannot read the viewer's document or local storage",
        async () => {
          const reach = await pluginFrame().evaluate(() => window.reach());
          expect(reach.document === 'threw' && reach.storage === 'threw', JSON.stringify(reach));
        },
      ],
      [
        'the same request from a frame that is no plugin panel is ignored',
        async () => {
          await page.evaluate((url) => {
            const f = document.createElement('iframe');
            f.setAttribute('sandbox', 'allow-scripts');
            f.setAttribute('credentialless', '');
            f.src = url;
            f.style.cssText = 'position:fixed;left:0;bottom:0;width:10px;height:10px';
            document.body.appendChild(f);
          }, PLUGIN_URL + '?stray');
          const stray = await until(
            () => page.frames().find((f) => f.url().startsWith(PLUGIN_URL + '?stray')),
            'the stray frame',
          );
          await until(
            () => stray.evaluate(() => typeof window.ask === 'function').catch(() => false),
            'its script',
          );
          await stray.evaluate(() => window.ask('stray-1'));
          // The panel's own request after it is answered, so the stray one had its chance.
          await pluginFrame().evaluate(() => window.ask('m-2'));
          await until(
            async () => (await received()).some((m) => m?.requestId === 'm-2'),
            'the second answer',
          );
          await new Promise((r) => setTimeout(r, 300));
          const strayGot = await stray.evaluate(() => window.received);
          const panelGot = (await received()).filter((m) => m?.requestId === 'stray-1');
          expect(strayGot.length === 0 && panelGot.length === 0, JSON.stringify(strayGot));
        },
      ],
      [
        'the marketplace dialog shows every card with its drawn placeholder and asks nothing outside',
        async () => {
          await page.locator('[data-dock-add="left"]').click();
          const dialog = page.locator('.market-dialog');
          await dialog.waitFor({ timeout: 5_000 });
          const title = await dialog.locator('.market-title').innerText();
          expect(title === 'Tools & Plugins Marketplace', title);
          const placeholders = await dialog.locator('[data-market-placeholder]').count();
          const cards = await dialog.locator('[data-market-card]').count();
          expect(cards >= 15 && placeholders === cards, `${placeholders} of ${cards} cards`);
          expect((await dialog.locator('img').count()) === 0, 'a card asks for a picture');
          await shoot(page, 'marketplace');
          const outside = requests.filter(
            (u) => !/^(https?:\/\/127\.0\.0\.1[:/]|data:|blob:)/.test(u),
          );
          expect(outside.length === 0, `requests outside: ${outside.join(', ')}`);
          await page.keyboard.press('Escape');
          await dialog.waitFor({ state: 'detached', timeout: 5_000 });
        },
      ],
    ]);
  },
  { after: () => new Promise((ok) => pluginServer.close(ok)) },
);

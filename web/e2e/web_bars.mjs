// The web viewer's main window in Debian's Chromium (WebGPU on SwiftShader) with IfcOpenHouse:
// the top bar and status bar it shares with the native layout (counts grouped, the frame rate's
// class, memory, the renderer pill, the theme toggle and German labels, export and the menu
// button), the mixed-format notice once an .ifcx sits beside the house, and the URL opener
// against a loopback server of another origin: its refusals, a second call while the first
// downloads, a web page, a server without CORS headers, and the file name the server's
// Content-Disposition gives.
//
// Usage: node e2e/web_bars.mjs
//   QUOVIX_SAMPLE_MODELS  folder of the sample models (default ../../shared/ifc/real-models)
//   QUOVIX_E2E_OUT        where screenshots go (default /tmp)
// Exits 77 (skipped) without Chromium, the sample, the engine module in the build, or WebGPU.

import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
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
const IFCX = join(dirname(fileURLToPath(import.meta.url)), '../../testdata/native-ifcx.ifcx');
const LOAD_TIMEOUT = 120_000;
const shoot = shooter('web-bars');
const houseBytes = readFileSync(house);

// The model host: another origin (localhost; the viewer is on 127.0.0.1). The model answer
// streams slowly so that a second open finds the first still downloading.
const CORS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Expose-Headers': 'Content-Disposition, Content-Length',
};
const requests = [];
const modelHost = createServer((req, res) => {
  requests.push(req.url);
  if (req.url === '/download') {
    res.writeHead(200, {
      ...CORS,
      'Content-Type': 'application/octet-stream',
      'Content-Length': String(houseBytes.length),
      'Content-Disposition': `attachment; filename="fallback.ifc"; filename*=UTF-8''T%C3%BCr.ifc`,
    });
    const half = Math.floor(houseBytes.length / 2);
    res.write(houseBytes.subarray(0, half));
    setTimeout(() => res.end(houseBytes.subarray(half)), 2_000);
  } else if (req.url === '/share') {
    res.writeHead(200, { ...CORS, 'Content-Type': 'text/html; charset=utf-8' });
    res.end('<!doctype html><title>Preview</title><p>A preview page</p>');
  } else if (req.url === '/no-cors.ifc') {
    res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
    res.end(houseBytes);
  } else {
    res.writeHead(404, CORS).end();
  }
});
await new Promise((ok) => modelHost.listen(0, '127.0.0.1', ok));
const modelOrigin = `http://localhost:${modelHost.address().port}`;

// Drops a file on the right half of the canvas: added to the open models.
async function dropAdded(page, name, bytes) {
  const transfer = await page.evaluateHandle(
    ({ b64, name }) => {
      const t = new DataTransfer();
      const data = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      t.items.add(new File([data], name, { type: 'application/octet-stream' }));
      return t;
    },
    { b64: Buffer.from(bytes).toString('base64'), name },
  );
  const box = await page.locator('.ifc-canvas').boundingBox();
  const at = { clientX: box.x + box.width * 0.75, clientY: box.y + box.height / 2 };
  for (const type of ['dragenter', 'dragover', 'drop'])
    await page.dispatchEvent('.ifc-canvas', type, { dataTransfer: transfer, ...at });
}

const textOf = (page, sel) => page.locator(sel).first().innerText();
const openUrl = (page, url, add = false) =>
  page.evaluate(([u, a]) => window.__quovixOpenUrl(u, a), [url, add]);
// The class the frame rate's number must carry.
const rateClass = (fps) => (fps >= 50 ? 'good' : fps >= 30 ? 'mid' : 'low');

await sampleSession(
  { models: [HOUSE_NAME], page: { viewport: { width: 1440, height: 860 } } },
  async ({ page, view, check, fail }) => {
    await runSteps({ check, fail }, [
      [
        'IfcOpenHouse fills the status bar: grouped counts, memory, the WebGPU pill',
        async () => {
          await dropFile(page, HOUSE_NAME, houseBytes);
          await waitReady(page, LOAD_TIMEOUT);
          expect((await textOf(page, '[data-top-file-name]')) === HOUSE_NAME, 'file name');
          const elements = await textOf(page, '[data-status-elements]');
          const triangles = await textOf(page, '[data-status-triangles]');
          console.log(`     ${elements} · ${triangles}`);
          expect(/^[1-9]\d{0,2}(,\d{3})* elements$/.test(elements), `elements "${elements}"`);
          // The house has thousands of triangles: the count shows its thousands separator.
          expect(/^[1-9]\d{0,2}(,\d{3})+ triangles$/.test(triangles), `triangles "${triangles}"`);
          // The heap is sampled once a second.
          await page.waitForFunction(
            () => document.querySelector('[data-status-memory]')?.textContent !== '— MB',
            null,
            { timeout: 5_000 },
          );
          const memory = await textOf(page, '[data-status-memory]');
          expect(/^[1-9][\d,]* MB$/.test(memory), `memory "${memory}"`);
          const pill = page.locator('[data-status-renderer]');
          expect((await pill.innerText()) === 'WebGPU', 'renderer label');
          expect(!(await pill.getAttribute('class')).includes('is-offline'), 'pill offline');
          expect((await textOf(page, '.status-version')) === 'v0.1.0', 'version');
        },
      ],
      [
        'the frame rate carries the class of its number while the camera moves',
        async () => {
          const box = await page.locator('.ifc-canvas').boundingBox();
          const cx = box.x + box.width / 2;
          const cy = box.y + box.height / 2;
          await page.mouse.move(cx, cy);
          await page.mouse.down();
          let seen = null;
          for (let i = 0; i < 60 && !seen; i++) {
            await page.mouse.move(cx + 40 * Math.sin(i / 4), cy + 20 * Math.cos(i / 4));
            await page.waitForTimeout(50);
            const now = await page.evaluate(() => {
              const el = document.querySelector('.status-fps');
              return { text: el.textContent, cls: el.className, state: el.dataset.fpsState };
            });
            if (now.state === 'active' && /^\d+ FPS$/.test(now.text)) seen = now;
          }
          await page.mouse.up();
          expect(seen !== null, 'the frame rate never became active');
          const fps = Number.parseInt(seen.text, 10);
          console.log(`     ${seen.text} → ${seen.cls}`);
          expect(
            seen.cls === `status-item status-fps ${rateClass(fps)}`,
            `${fps} FPS has class "${seen.cls}"`,
          );
        },
      ],
      [
        'the theme toggle flips data-theme and "norvel:theme"; "de" re-labels both bars',
        async () => {
          const before = await page.evaluate(() => document.documentElement.dataset.theme);
          await page.click('[data-top-theme]');
          const after = await page.evaluate(() => [
            document.documentElement.dataset.theme,
            localStorage.getItem('norvel:theme'),
          ]);
          expect(after[0] !== before && after[1] === after[0], `theme ${before} -> ${after}`);
          await page.selectOption('[data-top-language]', 'de');
          const labels = await page.evaluate(() => ({
            open: document.querySelector('[data-top-open]').textContent,
            plugin: document.querySelector('[data-top-add-plugin]').textContent,
            elements: document.querySelector('[data-status-elements]').textContent,
            triangles: document.querySelector('[data-status-triangles]').textContent,
          }));
          expect(labels.open === 'Öffnen', `open "${labels.open}"`);
          expect(labels.plugin === 'Werkzeug oder Plugin hinzufügen', `plugin "${labels.plugin}"`);
          // German groups thousands with a dot.
          expect(/^[\d.]+ Elemente$/.test(labels.elements), `elements "${labels.elements}"`);
          expect(/^\d{1,3}(\.\d{3})+ Dreiecke$/.test(labels.triangles), labels.triangles);
          await shoot(page, 'dark-de');
          await page.selectOption('[data-top-language]', 'en');
          await page.click('[data-top-theme]');
        },
      ],
      [
        "export shows the page's export panel on the right; the menu hides the side panels",
        async () => {
          const right = page.locator('.browser-side-right');
          await page.click('[data-top-export]');
          await page.waitForSelector('.browser-side-right[data-browser-panel="export"]');
          expect((await right.innerText()).includes('IFC'), 'the export panel is empty');
          await shoot(page, 'export');
          await page.click('[data-top-export]');
          await page.waitForSelector('.browser-side-right[data-browser-panel="properties"]');
          await page.click('[data-top-menu]');
          expect((await page.locator('.browser-side').count()) === 0, 'sides still shown');
          await page.click('[data-top-menu]');
          expect((await page.locator('.browser-side').count()) === 2, 'sides not back');
          await waitReady(page, LOAD_TIMEOUT);
        },
      ],
      [
        'an .ifcx added beside the house shows "Mixed IFC5 and IFC/STEP models"',
        async () => {
          await dropAdded(page, 'native-ifcx.ifcx', readFileSync(IFCX));
          const notice = page.locator('[data-mixed-format-notice]');
          await notice.waitFor({ timeout: LOAD_TIMEOUT });
          const title = await notice.locator('.host-card-title').innerText();
          expect(title === 'Mixed IFC5 and IFC/STEP models', `title "${title}"`);
          expect((await textOf(page, '[data-top-file-name]')) === `${HOUSE_NAME} +1`, 'label');
          await shoot(page, 'mixed');
          await notice.locator('button').click();
        },
      ],
      [
        'the URL opener refuses what it must, with the texts the automation reads',
        async () => {
          const cases = [
            ['not a url', 'Not a valid URL: not a url'],
            ['http://example.com/a.ifc', 'Only https:// URLs can be opened.'],
            ['ftp://localhost/a.ifc', 'Only https:// URLs can be opened.'],
            [
              `${modelOrigin}/share`,
              'The URL returned a web page, not a model file. It is probably a share / preview link; a direct download URL is needed.',
            ],
          ];
          for (const [url, error] of cases) {
            const reply = await openUrl(page, url);
            expect(reply?.error === error, `${url}: ${JSON.stringify(reply)}`);
          }
          const seen = view.problems.length;
          const blocked = await openUrl(page, `${modelOrigin}/no-cors.ifc`);
          await page.waitForTimeout(200);
          expect(
            blocked?.error?.startsWith('Could not download localhost: the server is unreachable'),
            JSON.stringify(blocked),
          );
          // Chromium reports the blocked read on the console; those lines are expected.
          const expected = (p) =>
            /no-cors\.ifc.*CORS policy|Failed to load resource: net::ERR_FAILED/.test(p);
          const added = view.problems.splice(seen);
          view.problems.push(...added.filter((p) => !expected(p)));
          // Refused before any request: only the web page and the blocked file were asked for.
          expect(
            JSON.stringify(requests) === JSON.stringify(['/share', '/no-cors.ifc']),
            JSON.stringify(requests),
          );
        },
      ],
      [
        'a download is named by its Content-Disposition, refuses a second open, then opens',
        async () => {
          const first = await openUrl(page, `${modelOrigin}/download`);
          const size = Math.round((houseBytes.length / 1048576) * 10) / 10;
          expect(
            first?.ok === true && first.name === 'Tür.ifc' && first.sizeMB === size,
            JSON.stringify(first),
          );
          const second = await openUrl(page, `${modelOrigin}/download`);
          expect(
            second?.error === 'Another model is still loading — wait for it to finish.',
            JSON.stringify(second),
          );
          await page.waitForFunction(
            () => window.__quovixLastUrlOpen()?.state !== 'loading',
            null,
            {
              timeout: LOAD_TIMEOUT,
            },
          );
          const last = await page.evaluate(() => window.__quovixLastUrlOpen());
          expect(last?.state === 'done' && last.name === 'Tür.ifc', JSON.stringify(last));
          await waitReady(page, LOAD_TIMEOUT);
          expect((await textOf(page, '[data-top-file-name]')) === 'Tür.ifc', 'file name');
          await shoot(page, 'url-opened');
        },
      ],
    ]);
  },
  {
    after: async () => {
      await new Promise((ok) => modelHost.close(ok));
    },
  },
);

// Google Drive in the browser build (Debian's Chromium, Vite over the sources built with the
// Drive settings pointed at a loopback fake of Drive and of Google's sign-in page): Drive's "Open
// with" lands on /gdrive/open without a token, the tab signs in at the fake, comes back to
// /gdrive/callback with a token, shows "Downloading from Google Drive™" and opens IfcOpenHouse
// from the fake's media answer. The token travels only in the Authorization header and the
// address ends at the site's root.
//
// Usage: node e2e/gdrive_open.mjs
//   QUOVIX_SAMPLE_MODELS  folder of the sample models (default ../../shared/ifc/real-models)
//   QUOVIX_E2E_OUT        where screenshots go (default /tmp)
// Exits 77 (skipped) without Chromium, the sample model or a WebGPU canvas.

import { existsSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import {
  browserPath,
  checkList,
  expect,
  launchBrowser,
  modelsDir,
  serveSources,
} from './browser.mjs';
import { runSteps, shooter, skip, waitReady } from './session.mjs';

const HOUSE_NAME = 'IfcOpenHouse_IFC4.ifc';
const HOUSE = join(modelsDir, HOUSE_NAME);
const TOKEN = 'fake-drive-token-7f3a';
const FILE_ID = 'houseFileId_0123';

if (!existsSync(browserPath)) skip(`no Chromium at ${browserPath}`);
if (!existsSync(HOUSE)) skip(`${HOUSE_NAME} is not in ${modelsDir}`);
const house = readFileSync(HOUSE);
const shoot = shooter('gdrive-open');

// The fake: Google's sign-in page sends the tab straight back with a token; Drive answers the
// file's metadata and, slowly, its bytes.
const seen = [];
const fake = createServer((req, res) => {
  const url = new URL(req.url ?? '/', 'http://fake');
  seen.push({ method: req.method, url: req.url, auth: req.headers.authorization ?? null });
  const cors = {
    'Access-Control-Allow-Origin': '*',
    'Access-Control-Allow-Headers': 'Authorization, X-Goog-Drive-Resource-Keys, Content-Type',
    'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
  };
  if (req.method === 'OPTIONS') {
    res.writeHead(204, cors);
    res.end();
    return;
  }
  if (url.pathname === '/auth') {
    const back = new URL(url.searchParams.get('redirect_uri'));
    back.hash = new URLSearchParams({
      access_token: TOKEN,
      expires_in: '3599',
      scope: url.searchParams.get('scope') ?? '',
      state: url.searchParams.get('state') ?? '',
    }).toString();
    res.writeHead(302, { Location: back.toString() });
    res.end();
    return;
  }
  if (req.headers.authorization !== `Bearer ${TOKEN}`) {
    res.writeHead(401, cors);
    res.end('{}');
    return;
  }
  if (url.pathname === '/drive/v3/files' && req.method === 'GET') {
    res.writeHead(200, { ...cors, 'Content-Type': 'application/json' });
    res.end(
      JSON.stringify({
        files: [
          {
            id: FILE_ID,
            name: 'model.IFC',
            size: String(house.length),
            modifiedTime: '2026-11-02T09:00:00Z',
          },
          { id: 'notes_file_01', name: 'notes.txt', size: '12' },
          {
            id: 'folder_000001',
            name: 'Site <b>plans</b>',
            mimeType: 'application/vnd.google-apps.folder',
          },
        ],
      }),
    );
    return;
  }
  if (url.pathname === `/drive/v3/files/${FILE_ID}` && url.searchParams.get('alt') === 'media') {
    res.writeHead(200, { ...cors, 'Content-Type': 'application/octet-stream' });
    res.write(house.subarray(0, house.length >> 1));
    // Held back long enough for the download stage to be seen.
    setTimeout(() => res.end(house.subarray(house.length >> 1)), 1500);
    return;
  }
  if (url.pathname === `/drive/v3/files/${FILE_ID}`) {
    res.writeHead(200, { ...cors, 'Content-Type': 'application/json' });
    res.end(
      JSON.stringify({
        name: HOUSE_NAME,
        size: String(house.length),
        mimeType: 'application/octet-stream',
      }),
    );
    return;
  }
  res.writeHead(404, cors);
  res.end('{}');
});
await new Promise((r) => fake.listen(0, '127.0.0.1', r));
const fakeBase = `http://127.0.0.1:${fake.address().port}`;

// The build settings, as a deployment gives them to the bundler.
process.env.VITE_QUOVIX_GDRIVE_CLIENT_ID = 'e2e-client.apps.example';
process.env.VITE_QUOVIX_GDRIVE_API_KEY = 'e2e-key';
process.env.VITE_QUOVIX_GDRIVE_API_BASE = `${fakeBase}/drive/v3`;
process.env.VITE_QUOVIX_GDRIVE_AUTH_URL = `${fakeBase}/auth`;

const { check, fail, exit } = checkList();
let server;
let browser;
try {
  server = await serveSources();
  browser = await launchBrowser();
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  const problems = [];
  const logs = [];
  page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
  page.on('console', (m) => {
    logs.push(m.text());
    if (m.type() === 'error') problems.push(`console.error: ${m.text()}`);
  });
  const stages = [];
  await page.exposeFunction('__gdriveStage', (s) => stages.push(s));

  async function handOffSignsInAndOpens() {
    const state = encodeURIComponent(
      JSON.stringify({ action: 'open', ids: [FILE_ID], userId: 'ana' }),
    );
    await page.goto(server.url(`/gdrive/open?state=${state}`), { waitUntil: 'load' });
    // The tab goes to the fake's sign-in and comes back to the callback, which asks Drive for
    // the file; the address is the root by then.
    const t0 = Date.now();
    while (!seen.some((r) => r.url.includes('alt=media'))) {
      if (Date.now() - t0 > 60_000) throw new Error('the page never asked Drive for the bytes');
      await new Promise((r) => setTimeout(r, 50));
    }
    await page.waitForURL((u) => u.pathname === '/' && u.hash === '', { timeout: 10_000 });
    await page.evaluate(() => {
      const watch = () => {
        const text = document.body.innerText;
        if (text.includes('Downloading from Google Drive')) window.__gdriveStage('downloading');
        else requestAnimationFrame(watch);
      };
      watch();
    });
    await waitReady(page, 120_000);
    await page.waitForFunction((n) => document.body.innerText.includes(n), HOUSE_NAME, {
      timeout: 30_000,
    });
    await page.waitForTimeout(500);
    await shoot(page, '1-opened');
    const asked = seen.map((s) => `${s.method} ${s.url.split('?')[0]}`);
    console.log(`     the fake saw: ${asked.join(', ')}`);
    expect(
      seen.some((s) => s.url.startsWith('/auth?') && s.url.includes('login_hint=ana')),
      'no sign-in with the hint',
    );
    expect(
      seen.some((s) => s.url.includes('alt=media') && s.auth === `Bearer ${TOKEN}`),
      'no download with the token',
    );
    expect(
      seen.every((s) => !s.url.includes(TOKEN)),
      'the token was in an address',
    );
    expect(
      !page.url().includes(TOKEN) && new URL(page.url()).pathname === '/',
      `the address is ${page.url()}`,
    );
    expect(
      logs.every((l) => !l.includes(TOKEN)),
      'the token was logged',
    );
    expect(
      stages.includes('downloading'),
      'the loader never said "Downloading from Google Drive™"',
    );
  }

  async function thePanelListsTheDrive() {
    await page.locator('[data-browser-tab="gdrive"]').click();
    await page.locator('[data-gdrive-file]').first().waitFor({ timeout: 10_000 });
    const names = await page.locator('[data-gdrive-file]').allInnerTexts();
    await shoot(page, '2-panel');
    console.log(`     listed: ${names.map((n) => n.replace(/\s+/g, ' ')).join(' | ')}`);
    expect(names.length === 2, `${names.length} rows are listed`);
    expect(
      names[0].includes('Site <b>plans</b>'),
      'the folder is not first, or its name became markup',
    );
    expect(
      names.some((n) => n.includes('model.IFC')),
      'model.IFC is not listed',
    );
    expect(!names.some((n) => n.includes('notes.txt')), 'notes.txt is listed');
    const list = seen.find((r) => r.method === 'GET' && r.url.startsWith('/drive/v3/files?'));
    expect(list?.auth === `Bearer ${TOKEN}`, 'the listing went without the token');
  }

  await runSteps({ check, fail }, [
    ['"Open with" signs in at the fake and opens the model from Drive', handOffSignsInAndOpens],
    ["the Drive tab lists the fake's BIM files and folders", thePanelListsTheDrive],
  ]);
  await check('the page reported no error', async () => {
    expect(problems.length === 0, problems.join('\n'));
  });
  await context.close();
} catch (err) {
  fail('setup', err);
} finally {
  await browser?.close();
  await server?.close();
  fake.close();
}
exit();

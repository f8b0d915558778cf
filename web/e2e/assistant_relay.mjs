// "Connect AI" in the browser build with its relay setting on a loopback relay (the ws package):
// Connect sends hello with a device id and no code, the relay's pairing shows the sign-in code,
// a tool call from the relay is answered by the page with its id, and Disconnect ends it.
// Skips (77) without Chromium, the sample, the engine module or WebGPU.

import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import { expect } from './browser.mjs';
import {
  dropFiles,
  requireSamples,
  runSteps,
  sampleSession,
  shooter,
  waitReady,
} from './session.mjs';

const HOUSE_NAME = 'IfcOpenHouse_IFC4.ifc';
const CODE = 'QX-4821';
const shoot = shooter('assistant');
const [house] = requireSamples([HOUSE_NAME]);
const { WebSocketServer } = createRequire(import.meta.url)('ws');

const relay = new WebSocketServer({ host: '127.0.0.1', port: 0 });
await new Promise((r) => relay.once('listening', r));
const received = [];
let socket = null;
relay.on('connection', (s) => {
  socket = s;
  s.on('message', (data) => {
    const message = JSON.parse(String(data));
    received.push(message);
    if (message.type === 'hello') s.send(JSON.stringify({ type: 'paired', code: CODE }));
  });
});
const until = async (cond, what, ms = 15_000) => {
  const end = Date.now() + ms;
  while (!cond()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
};

const session = { models: [HOUSE_NAME], page: { viewport: { width: 1400, height: 860 } } };

await sampleSession(
  session,
  async ({ page, check, fail }) => {
    await runSteps({ check, fail }, [
      [
        'the relay setting is read at start; the house loads',
        async () => {
          await page.evaluate(
            (url) => localStorage.setItem('quovix.settings.mcpRelay', url),
            `ws://127.0.0.1:${relay.address().port}`,
          );
          await page.reload({ waitUntil: 'load' });
          await page.waitForFunction(() => window.__quovixBooted === true, null, {
            timeout: 15_000,
          });
          await dropFiles(page, [[HOUSE_NAME, readFileSync(house)]]);
          await waitReady(page, 120_000);
          await page.locator('[data-browser-tab="ai"]').click();
          await page.locator('[data-ai-panel]').waitFor({ timeout: 10_000 });
          const text = await page.locator('[data-ai-panel]').innerText();
          expect(text.includes('Connect to get the sign-in code.'), text);
        },
      ],
      [
        'Connect pairs: hello carries a device id and no code, and the code shows',
        async () => {
          await page.locator('.ai-connect').click();
          await page.locator('[data-ai-code]').waitFor({ timeout: 15_000 });
          const code = await page.locator('[data-ai-code]').innerText();
          expect(code === CODE, `code ${code}`);
          const hello = received.find((m) => m.type === 'hello');
          expect(
            /^[0-9a-f]{64}$/.test(hello?.device ?? '') && !('code' in hello),
            JSON.stringify(hello),
          );
          const status = await page.locator('[data-ai-status]').getAttribute('data-ai-status');
          expect(status === 'on', `status ${status}`);
          await shoot(page, 'paired');
        },
      ],
      [
        'a call from the relay is answered by the page with its id',
        async () => {
          socket.send(
            JSON.stringify({ type: 'call', id: 41, name: 'get_model_summary', args: {} }),
          );
          await until(() => received.some((m) => m.type === 'result' && m.id === 41), 'the result');
          const result = received.find((m) => m.type === 'result' && m.id === 41).result;
          console.log(
            `     get_model_summary through the relay: ${JSON.stringify(result).slice(0, 160)}`,
          );
          expect(result && typeof result === 'object', JSON.stringify(result));
        },
      ],
      [
        'Disconnect ends the connection and the status goes off',
        async () => {
          await page.locator('.ai-connect', { hasText: 'Disconnect' }).click();
          const status = await page.locator('[data-ai-status]').getAttribute('data-ai-status');
          expect(status === 'off', `status ${status}`);
        },
      ],
    ]);
  },
  { after: () => relay.close() },
);

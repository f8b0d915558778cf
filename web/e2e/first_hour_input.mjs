// What a coordinator meets in the first hour with the files they open, in the browser build in
// Debian's Chromium (WebGPU on SwiftShader): IfcOpenHouse dropped and drawn; then a PNG named
// photo.ifc through Open…, an empty file through Add… and a text file dropped are each refused
// with a notice naming the file and why, while the house stays drawn and the only open model;
// the notice stays until "Got it". A copy of the house cut in half opens with what it has, and
// its notice says so. Every step leaves a screenshot.
//
// Usage: node e2e/first_hour_input.mjs
//   QUOVIX_SAMPLE_MODELS  folder of the sample models (default ../../shared/ifc/real-models)
//   QUOVIX_E2E_OUT        where screenshots go (default /tmp)
// Exits 77 (skipped) without Chromium, without the sample models, without the engine module in
// the build, or when the browser gives no WebGPU.

import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, modelsDir } from './browser.mjs';
import { dropFiles, runSteps, sampleSession, shooter, waitReady } from './session.mjs';

const HOUSE_NAME = 'IfcOpenHouse_IFC4.ifc';
const HOUSE = join(modelsDir, HOUSE_NAME);
const LOAD_TIMEOUT = 90_000;
const NOT_STEP = 'is not an IFC file: it does not start with ISO-10303-21;';

const shoot = shooter('first-hour-input');

// A real PNG (the page's own screenshot), as a file a user renamed by mistake.
const pngBytes = async (page) => page.screenshot({ clip: { x: 0, y: 0, width: 64, height: 48 } });

/** Picks one file through the top bar's button ("Open", "Add") and its file chooser. */
async function pickThrough(page, label, name, bytes) {
  const button = label === 'Open…' ? '[data-top-open]' : '[data-top-add]';
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click(button)]);
  await chooser.setFiles({
    name,
    mimeType: 'application/octet-stream',
    buffer: Buffer.from(bytes),
  });
}

const scene = (page) =>
  page.evaluate(() => ({
    models: window.__q13Ready?.().modelCount ?? -1,
    drawn: (window.__quovixDrawnIds?.() ?? []).length,
    title: document.querySelector('[data-top-file-name]')?.textContent ?? '',
  }));

const refusals = (page) => page.locator('[data-refused-file]').allInnerTexts();

await sampleSession({ models: [HOUSE_NAME] }, async ({ page, check, fail }) => {
  const house = readFileSync(HOUSE);
  let before;

  const steps = [
    [
      'the dropped house is drawn',
      async () => {
        await dropFiles(page, [[HOUSE_NAME, house]]);
        await waitReady(page, LOAD_TIMEOUT);
        before = await scene(page);
        expect(before.models === 1 && before.drawn > 0, `scene: ${JSON.stringify(before)}`);
        await shoot(page, '1-house');
      },
    ],
    [
      'a PNG named photo.ifc through Open… is refused, the house stays',
      async () => {
        await pickThrough(page, 'Open…', 'photo.ifc', await pngBytes(page));
        await page.waitForSelector('[data-refused-notice]', { timeout: 10_000 });
        expect(
          JSON.stringify(await refusals(page)) === JSON.stringify([`photo.ifc ${NOT_STEP}`]),
          `refusals: ${JSON.stringify(await refusals(page))}`,
        );
        const now = await scene(page);
        expect(JSON.stringify(now) === JSON.stringify(before), `scene: ${JSON.stringify(now)}`);
        expect((await page.locator('[data-open-error]').count()) === 0, 'an open error shows');
        await shoot(page, '2-png-refused');
        // Still there a while later: it waits for "Got it".
        await page.waitForTimeout(3_000);
        expect((await refusals(page)).length === 1, 'the refusal went away by itself');
      },
    ],
    [
      'an empty file through Add… is refused, the house stays',
      async () => {
        await pickThrough(page, 'Add…', 'empty.ifc', Buffer.alloc(0));
        await page.waitForFunction(
          () => document.querySelector('[data-refused-file]')?.textContent === 'empty.ifc is empty',
          null,
          { timeout: 10_000 },
        );
        const now = await scene(page);
        expect(JSON.stringify(now) === JSON.stringify(before), `scene: ${JSON.stringify(now)}`);
        await shoot(page, '3-empty-refused');
      },
    ],
    [
      'a dropped text file is named with why it does not open; "Got it" dismisses',
      async () => {
        await dropFiles(page, [['notes.txt', Buffer.from('meeting notes\n')]]);
        await page.waitForFunction(
          () => document.querySelector('[data-refused-file]')?.textContent.startsWith('notes.txt'),
          null,
          { timeout: 10_000 },
        );
        const [text] = await refusals(page);
        expect(text.includes('is not a model file'), `refusal: ${text}`);
        await shoot(page, '4-drop-refused');
        await page.locator('[data-refused-notice] button').click();
        await page.waitForSelector('[data-refused-notice]', { state: 'detached' });
        const now = await scene(page);
        expect(JSON.stringify(now) === JSON.stringify(before), `scene: ${JSON.stringify(now)}`);
      },
    ],
    [
      'the house cut in half opens with what it has, and its notice says so',
      async () => {
        const cut = house.subarray(0, Math.floor(house.length / 2));
        await dropFiles(page, [['cut.ifc', cut]]);
        await waitReady(page, LOAD_TIMEOUT);
        await page.waitForSelector('[data-corrupt-notice]', { timeout: 10_000 });
        const notice = page.locator('[data-corrupt-notice]');
        const kind = await notice.getAttribute('data-corrupt-notice');
        const text = await notice.innerText();
        const now = await scene(page);
        console.log(`     ${now.drawn} element(s) drawn; notice "${kind}": ${text}`);
        expect(kind === 'cut', `notice kind ${kind}: ${text}`);
        expect(!text.includes('nothing can be shown'), `notice: ${text}`);
        expect(now.models === 1 && now.drawn > 0, `scene: ${JSON.stringify(now)}`);
        await shoot(page, '5-cut');
      },
    ],
  ];

  await runSteps({ check, fail }, steps);
});

// A coordinator's first hour with placements in the browser build (Debian's Chromium, WebGPU on
// SwiftShader): drop IfcOpenHouse, type a placement into its file card and apply it, save the
// federation (the browser's download), take the placement back, and open the downloaded setup
// with the house through "Open federation…" and the browser's file picker. Each step checks the
// house's box in the viewer, the fields and the status line, and leaves a screenshot.
//
// Usage: node e2e/first_hour_federation.mjs
//   QUOVIX_SAMPLE_MODELS  folder of the sample models (default ../../shared/ifc/real-models)
//   QUOVIX_E2E_OUT        where screenshots and the downloaded setup go (default /tmp)
// Exits 77 (skipped) without Chromium, without the sample models, without the engine module in
// the build, or when the browser gives no WebGPU.

import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, modelsDir, outDir } from './browser.mjs';
import { dropFiles, runSteps, sampleSession, shooter, waitReady } from './session.mjs';

const HOUSE_NAME = 'IfcOpenHouse_IFC4.ifc';
const HOUSE = join(modelsDir, HOUSE_NAME);
const SETUP_NAME = 'IfcOpenHouse_IFC4.quovixfed.json';
const LOAD_TIMEOUT = 90_000;
// The house is in millimetres: typed in its unit, the move in metres it makes along the file's
// X, Y and Z, and that move in the viewer's frame (Y up: the file's (x, z, -y)).
const TYPED = { tx: '3000', ty: '-2000', tz: '500' };
const SAVED = { tx: 3000, ty: -2000, tz: 500, rx: 0, ry: 0, rz: 0, lengthUnitScale: 0.001 };
const VIEWER_MOVE = [3, 0.5, 2];
const BOX_TOLERANCE = 1e-3;

const shoot = shooter('first-hour-federation');

const ready = (page) => waitReady(page, LOAD_TIMEOUT);
const bounds = (page) => page.evaluate(() => window.__quovixModelBounds());
const statusText = (page) => page.locator('.status-bar .status-text').innerText();
const field = (page, f) => page.locator(`[data-placement] input[data-field="${f}"]`);
const fieldValues = (page) =>
  Promise.all(['tx', 'ty', 'tz', 'rx', 'ry', 'rz'].map((f) => field(page, f).inputValue()));

/** How far the box moved from `from`, min then max, in the viewer's frame. */
const movedBy = (from, to) =>
  [0, 1, 2].flatMap((i) => [to.min[i] - from.min[i], to.max[i] - from.max[i]]);

function expectMoved(from, to, want, what) {
  const moved = movedBy(from, to);
  const wanted = want.flatMap((v) => [v, v]);
  console.log(`     ${what}: the box moved by ${moved.map((v) => v.toFixed(4)).join(', ')} m`);
  expect(
    moved.every((v, i) => Math.abs(v - wanted[i]) < BOX_TOLERANCE),
    `${what}: the house's box moved by ${moved.join(', ')} m, not by ${want.join(', ')}`,
  );
}

/** Waits until the house's box has moved by `want` from `from` (a placement is applied at once,
 * but the frame that shows it comes after). */
async function waitMoved(page, from, want) {
  const wanted = want.flatMap((v) => [v, v]);
  await page.waitForFunction(
    ({ from, wanted, tolerance }) => {
      const to = window.__quovixModelBounds();
      if (!to) return false;
      const moved = [0, 1, 2].flatMap((i) => [to.min[i] - from.min[i], to.max[i] - from.max[i]]);
      return moved.every((v, i) => Math.abs(v - wanted[i]) < tolerance);
    },
    { from, wanted, tolerance: BOX_TOLERANCE },
    { timeout: 10_000 },
  );
}

/** The house's file row clicked in the tree and the file card's Location tab shown. */
async function showLocation(page) {
  await page.locator('[data-browser-panel="tree"] [data-node-id^="file-"]').first().click();
  await page.locator('[data-browser-panel="properties"] [data-tab="location"]').click();
  await page.locator('[data-placement]').waitFor();
}

const session = {
  models: [HOUSE_NAME],
  page: { viewport: { width: 1400, height: 860 }, acceptDownloads: true },
};
await sampleSession(session, async ({ page, check, fail }) => {
  const steps = [];
  const step = (name, fn) => steps.push([name, fn]);
  let houseBounds;
  let savedPath;

  step('a dropped house shows its placement fields, editable, at 0', async () => {
    await dropFiles(page, [[HOUSE_NAME, readFileSync(HOUSE)]]);
    await ready(page);
    houseBounds = await bounds(page);
    await showLocation(page);
    const heading = await page.locator('[data-placement] .prop-section-head').innerText();
    expect(heading === 'Base point (mm)', `heading: ${heading}`);
    const values = await fieldValues(page);
    expect(
      JSON.stringify(values) === JSON.stringify(['0', '0', '0', '0.00', '0.00', '0.00']),
      `the fields of an unplaced house read ${values}`,
    );
    expect(!(await field(page, 'tx').isDisabled()), 'the placement fields are disabled');
    expect(
      (await page.locator('[data-placement-note]').count()) === 0,
      'a note says the placement cannot be changed',
    );
    await shoot(page, '1-dropped');
  });

  step('a typed placement, applied, moves the house by exactly that offset', async () => {
    for (const [f, text] of Object.entries(TYPED)) {
      await field(page, f).click();
      await page.keyboard.press('Control+A');
      await page.keyboard.type(text);
    }
    await page.locator('[data-placement] [data-action="apply"]').click();
    await waitMoved(page, houseBounds, VIEWER_MOVE);
    expectMoved(houseBounds, await bounds(page), VIEWER_MOVE, 'applied');
    const values = await fieldValues(page);
    expect(values.slice(0, 3).join() === '3000,-2000,500', `after Apply: ${values}`);
    await shoot(page, '2-placed');
  });

  step('Save federation downloads a setup that holds the placement', async () => {
    const downloaded = page.waitForEvent('download', { timeout: 10_000 });
    await page.locator('[data-browser-panel="tree"] [data-action="save-federation"]').click();
    const download = await downloaded;
    expect(
      download.suggestedFilename() === SETUP_NAME,
      `downloaded as ${download.suggestedFilename()}`,
    );
    savedPath = join(outDir, `quovix-first-hour-${SETUP_NAME}`);
    await download.saveAs(savedPath);
    const setup = JSON.parse(readFileSync(savedPath, 'utf8'));
    console.log(`     ${savedPath}: ${JSON.stringify(setup.models)}`);
    expect(setup.kind === 'quovix.federation-setup', `kind ${setup.kind}`);
    expect(setup.models.length === 1, `${setup.models.length} models saved`);
    const [house] = setup.models;
    expect(house.name === HOUSE_NAME, `saved model ${house.name}`);
    expect(
      JSON.stringify(house.transform) === JSON.stringify(SAVED),
      `saved transform ${JSON.stringify(house.transform)}`,
    );
    expect(house.sizeBytes === readFileSync(HOUSE).length, `saved size ${house.sizeBytes}`);
    const status = await statusText(page);
    expect(
      status === `Federation saved: ${SETUP_NAME} (1 model)`,
      `the status line reads "${status}"`,
    );
  });

  step('Reset takes the placement back', async () => {
    await page.locator('[data-placement] [data-action="reset"]').click();
    await waitMoved(page, houseBounds, [0, 0, 0]);
    const values = await fieldValues(page);
    expect(values.slice(0, 3).join() === '0,0,0', `after Reset: ${values}`);
    await shoot(page, '3-reset');
  });

  step('Open federation with the picked setup and house restores the placement', async () => {
    const chooser = page.waitForEvent('filechooser', { timeout: 10_000 });
    await page.locator('[data-browser-panel="tree"] [data-action="open-federation"]').click();
    await (await chooser).setFiles([savedPath, HOUSE]);
    await page.waitForSelector('[data-setup-summary]', { timeout: LOAD_TIMEOUT });
    await ready(page);
    const summary = await page.locator('[data-setup-summary]').innerText();
    expect(
      summary.includes('Federation restored — models: 1') &&
        summary.includes('Every model in the setup was reopened'),
      `summary: ${summary}`,
    );
    await waitMoved(page, houseBounds, VIEWER_MOVE);
    expectMoved(houseBounds, await bounds(page), VIEWER_MOVE, 'reopened');
    await showLocation(page);
    const values = await fieldValues(page);
    expect(
      JSON.stringify(values) === JSON.stringify(['3000', '-2000', '500', '0.00', '0.00', '0.00']),
      `the reopened house's fields read ${values}`,
    );
    const status = await statusText(page);
    expect(!status.includes('bridge'), `the status line reads "${status}"`);
    await shoot(page, '4-reopened');
  });

  await runSteps({ check, fail }, steps, { failed: () => shoot(page, 'failed') });
});

// A coordinator's first edits in the browser build (Debian's Chromium, WebGPU on SwiftShader), on
// IfcOpenHouse: a wall's name changed in the properties panel reads back, and Ctrl+Z takes it
// away again; Delete on the wall asks "Delete from the model?" with the count, confirming takes
// the wall off the view, Ctrl+Z brings it back and Ctrl+Y removes it again. Each check is one
// step with its screenshots and reads both the panel's text and the pixels.
//
// Usage: node e2e/first_hour_edits.mjs
//   QUOVIX_SAMPLE_MODELS  folder of the sample models (default ../../shared/ifc/real-models)
//   QUOVIX_E2E_OUT        where screenshots go (default /tmp)
// Exits 77 (skipped) without Chromium, the sample models, the engine module in the build, or a
// WebGPU canvas.

import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, modelsDir } from './browser.mjs';
import { dropFile, runSteps, sampleSession, shooter, waitReady } from './session.mjs';

const HOUSE_NAME = 'IfcOpenHouse_IFC4.ifc';
const HOUSE = join(modelsDir, HOUSE_NAME);
const LOAD_TIMEOUT = 90_000;
const NEW_NAME = 'Edited <b>wall</b> & co';

const shoot = shooter('first-hour-edits');

const rgb = (png, x, y) => {
  const i = (Math.round(y) * png.width + Math.round(x)) * 4;
  return [png.data[i], png.data[i + 1], png.data[i + 2]];
};

function pixelsWhere(png, pred, step = 2) {
  const pts = [];
  for (let y = 0; y < png.height; y += step)
    for (let x = 0; x < png.width; x += step) if (pred(rgb(png, x, y))) pts.push([x, y]);
  return pts;
}

// The house's walls: a light warm grey (0.75, 0.73, 0.68).
const isWall = ([r, g, b]) => r > 120 && r < 235 && Math.abs(r - g) < 18 && r - b > 4 && r - b < 40;
// The selection tint, a strong blue.
const isSelection = ([r, g, b]) => b > 150 && b > r + 70 && b > g + 25;

const median = (pts) => {
  const xs = pts.map(([x]) => x).sort((a, b) => a - b);
  const ys = pts.map(([, y]) => y).sort((a, b) => a - b);
  return [xs[xs.length >> 1], ys[ys.length >> 1]];
};

const tool = (page, id) => page.locator(`[data-tool="${id}"]`);
const panel = (page) => page.locator('[data-browser-panel="properties"]');
const visibility = (page) => page.evaluate(() => window.__quovixVisibility());

await sampleSession({ models: [HOUSE_NAME] }, async ({ page, check, fail }) => {
  let box;
  let wallName = '';
  // The selected wall's pixels, seen while it was selected.
  let wallArea = [];

  const away = () => page.mouse.move(box.x + 4, box.y + box.height - 4);
  const settle = async (ms = 400) => {
    await away();
    await page.waitForTimeout(ms);
  };
  const nameShown = async () => {
    const lines = (await panel(page).innerText()).split('\n').map((l) => l.trim());
    return lines[lines.indexOf('Name') + 1] ?? '';
  };
  // How much of the wall's area shows the wall's colour now.
  const wallShare = async (name) => {
    const png = await shoot(page, name, box);
    const seen = wallArea.filter(([x, y]) => isWall(rgb(png, x, y))).length;
    return seen / Math.max(1, wallArea.length);
  };

  async function clickWall() {
    const png = await shoot(page, '0-front', box);
    const walls = pixelsWhere(png, isWall);
    expect(walls.length > 100, `only ${walls.length} wall pixels from the front`);
    const from = median(walls);
    const tries = walls
      .filter((_, i) => i % 7 === 0)
      .sort(
        (a, b) =>
          Math.hypot(a[0] - from[0], a[1] - from[1]) - Math.hypot(b[0] - from[0], b[1] - from[1]),
      )
      .slice(0, 30);
    for (const [x, y] of tries) {
      await page.mouse.click(box.x + x, box.y + y);
      const ok = await page
        .waitForFunction(
          () =>
            document
              .querySelector('[data-browser-panel="properties"]')
              ?.textContent?.includes('IfcWallStandardCase'),
          null,
          { timeout: 1_500, polling: 20 },
        )
        .then(() => true)
        .catch(() => false);
      if (ok) return;
    }
    throw new Error('no click on the house picked a wall');
  }

  async function setup() {
    box = await page.locator('.ifc-canvas').boundingBox();
    await dropFile(page, HOUSE_NAME, readFileSync(HOUSE));
    await waitReady(page, LOAD_TIMEOUT);
    box = await page.locator('.ifc-canvas').boundingBox();
    await page.locator('.orientation-cube-face.is-front').click();
    await page.waitForTimeout(300);
    await tool(page, 'fitAll').click();
    await settle();
    await clickWall();
    await settle();
    wallName = await nameShown();
    const png = await shoot(page, '1-wall-selected', box);
    wallArea = pixelsWhere(png, isSelection, 1);
    console.log(`     ${wallName}: ${wallArea.length} px selected`);
    expect(wallArea.length > 200, `the selected wall shows ${wallArea.length} px`);
  }

  async function anEditReadsBackAndIsUndone() {
    await panel(page).locator('[data-action="edit"]').click();
    const field = panel(page).locator('input[data-attribute="Name"]');
    await field.fill(NEW_NAME);
    await field.press('Enter');
    await field.blur();
    await panel(page).locator('[data-action="keep"]').click();
    await page.waitForFunction(
      (want) =>
        document.querySelector('[data-browser-panel="properties"]')?.textContent?.includes(want),
      NEW_NAME,
      { timeout: 5_000 },
    );
    await shoot(page, '2a-renamed');
    expect((await nameShown()) === NEW_NAME, `the panel shows ${await nameShown()}`);
    // The name is text: no element came out of it.
    expect((await panel(page).locator('b').count()) === 0, 'the new name became markup');
    await page.keyboard.press('Control+z');
    await page.waitForFunction(
      (want) =>
        !document.querySelector('[data-browser-panel="properties"]')?.textContent?.includes(want),
      NEW_NAME,
      { timeout: 5_000 },
    );
    await shoot(page, '2b-rename-undone');
    expect((await nameShown()) === wallName, `after Ctrl+Z the panel shows ${await nameShown()}`);
  }

  // The name the properties panel shows after a click at the middle of the wall's area; '' when
  // the click picked nothing.
  const pickedAtWall = async () => {
    const [x, y] = median(wallArea);
    await page.mouse.click(box.x + x, box.y + y);
    await page.waitForTimeout(500);
    return (await visibility(page)).selected.length > 0 ? await nameShown() : '';
  };
  const changed = (a, b) =>
    wallArea.filter(([x, y]) => {
      const u = rgb(a, x, y);
      const v = rgb(b, x, y);
      return Math.abs(u[0] - v[0]) + Math.abs(u[1] - v[1]) + Math.abs(u[2] - v[2]) > 24;
    }).length / Math.max(1, wallArea.length);

  async function aDeletionAsksAndIsUndone() {
    await page.keyboard.press('Delete');
    const dialog = page.locator('[data-viewer-delete]');
    await dialog.waitFor({ timeout: 5_000 });
    const text = await dialog.innerText();
    await shoot(page, '3a-confirmation');
    expect(text.includes('Delete from the model?'), `the confirmation says ${text}`);
    const count = Number(/Elements:\s*(\d+)/.exec(text)?.[1] ?? 0);
    expect(count >= 1, `the confirmation counts ${count} elements`);
    await dialog.locator('[data-confirm-delete]').click();
    await settle(600);
    expect((await visibility(page)).selected.length === 0, 'the selection stays after Delete');
    const gone = await shoot(page, '3b-deleted', box);
    const pickGone = await pickedAtWall();
    await settle();
    await page.keyboard.press('Control+z');
    await settle(600);
    const back = await shoot(page, '3c-delete-undone', box);
    const pickBack = await pickedAtWall();
    await settle();
    await page.keyboard.press('Control+y');
    await settle(600);
    const again = await shoot(page, '3d-delete-redone', box);
    const pickAgain = await pickedAtWall();
    const share = wallArea.filter(([x, y]) => isWall(rgb(back, x, y))).length / wallArea.length;
    console.log(
      `     ${count} element(s); a click there picks "${pickGone}" deleted, "${pickBack}" after ` +
        `Ctrl+Z, "${pickAgain}" after Ctrl+Y; ${(changed(gone, back) * 100).toFixed(0)} % of ` +
        `its pixels change with Ctrl+Z, ${(changed(gone, again) * 100).toFixed(0)} % between ` +
        `deleted and Ctrl+Y`,
    );
    expect(pickBack === wallName, `after Ctrl+Z a click picks "${pickBack}"`);
    expect(pickGone !== wallName && pickAgain !== wallName, 'the deleted wall is still picked');
    expect(share > 0.6, `after Ctrl+Z only ${(share * 100).toFixed(0)} % of the wall shows`);
    expect(changed(gone, back) > 0.05, 'the view does not change when the wall comes back');
    expect(changed(gone, again) < 0.02, 'Ctrl+Y does not show what the deletion showed');
  }

  const steps = [
    ['the house is loaded and a wall is selected', setup],
    [
      'a name typed in the properties panel reads back; Ctrl+Z undoes it',
      anEditReadsBackAndIsUndone,
    ],
    [
      'Delete asks with the count; the wall goes, Ctrl+Z brings it back, Ctrl+Y removes it',
      aDeletionAsksAndIsUndone,
    ],
  ];
  await runSteps({ check, fail }, steps);
});

// Geometry simplification in the browser build (Debian's Chromium, WebGPU on SwiftShader), on
// IfcOpenHouse: a click on a wall selects it, "Simplify geometry" takes it one level deeper per
// press until the box (1, 2, 3, 4, 5, 5), the wall stays drawn where it was, and "Restore
// original geometry" brings its meshes back. Leaves screenshots. Skips (77) as the other browser
// checks do.
//
// Usage: node e2e/first_hour_simplify.mjs
//   QUOVIX_SAMPLE_MODELS  the folder of the real models (../../shared/ifc/real-models)
//   QUOVIX_E2E_OUT        where screenshots go (default /tmp)

import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, modelsDir } from './browser.mjs';
import { dropFile, runSteps, sampleSession, shooter, waitReady } from './session.mjs';

const NAME = 'IfcOpenHouse_IFC4.ifc';
const LOAD_TIMEOUT = 90_000;
const shoot = shooter('first-hour-simplify');

const panel = (page) => page.locator('[data-browser-panel="properties"]');
const level = async (page) =>
  Number(
    (await panel(page).locator('[data-simplify-level]').getAttribute('data-simplify-level')) ?? -1,
  );

await sampleSession({ models: [NAME] }, async ({ page, check, fail }) => {
  let box;
  let wall = null;
  let before = null;
  await runSteps({ check, fail }, [
    [
      'the house opens and a click picks a wall',
      async () => {
        await dropFile(page, NAME, readFileSync(join(modelsDir, NAME)));
        await waitReady(page, LOAD_TIMEOUT);
        box = await page.locator('.ifc-canvas').boundingBox();
        await page.locator('[data-tool="fitAll"]').click();
        await page.waitForTimeout(500);
        await shoot(page, '0-loaded', box);
        const isWall = () =>
          /IfcWall/.test(
            document.querySelector('[data-browser-panel="properties"]')?.textContent ?? '',
          );
        for (let k = 0; k < 48 && !wall; k++) {
          const x = box.x + box.width * (0.3 + 0.4 * ((k % 8) / 7));
          const y = box.y + box.height * (0.35 + 0.3 * (Math.floor(k / 8) / 5));
          await page.mouse.click(x, y);
          const hit = await page
            .waitForFunction(isWall, null, { timeout: 500, polling: 20 })
            .then(() => true)
            .catch(() => false);
          if (hit) wall = (await page.evaluate(() => window.__quovixVisibility().selected))[0];
        }
        expect(wall !== null && wall !== undefined, 'no click picked a wall');
        before = await page.evaluate(() => window.__quovixModelBounds());
        await shoot(page, '1-wall', box);
      },
    ],
    [
      'each press goes one level deeper until the box, and the wall stays drawn',
      async () => {
        const button = panel(page).locator('[data-simplify]');
        await button.waitFor({ timeout: 5_000 });
        const title = await button.getAttribute('title');
        expect(
          title ===
            'Simplify geometry — every identical element is simplified too, not just this one (each press = one level deeper, 5 = box)',
          `the button's title is ${title}`,
        );
        const levels = [];
        for (let press = 0; press < 6; press++) {
          const was = await level(page);
          if (press < 5) await button.click();
          else expect(await button.isDisabled(), 'the button still offers a level past the box');
          if (press < 5)
            await page.waitForFunction(
              (w) =>
                Number(
                  document
                    .querySelector('[data-simplify-level]')
                    ?.getAttribute('data-simplify-level'),
                ) !== w,
              was,
              { timeout: 60_000 },
            );
          levels.push(await level(page));
        }
        expect(levels.join(',') === '1,2,3,4,5,5', `levels ${levels.join(',')}`);
        expect(
          (await page.locator('[data-simplify-notice]').count()) === 0,
          'a simplification notice showed',
        );
        const drawn = await page.evaluate(() => window.__quovixDrawnIds());
        expect(drawn.includes(wall), 'the simplified wall is not drawn');
        // The boxed wall stays inside the house's box (within a centimetre).
        const after = await page.evaluate(() => window.__quovixModelBounds());
        for (let k = 0; k < 3; k++)
          expect(
            after.min[k] >= before.min[k] - 0.01 && after.max[k] <= before.max[k] + 0.01,
            `the model box moved: ${JSON.stringify(before)} → ${JSON.stringify(after)}`,
          );
        // The status bar counts the triangles the box saved.
        const saved = await page.locator('[data-status-saved]').innerText();
        expect(/^−[\d.,\s\u202f]+$/.test(saved), `the status bar shows ${saved}`);
        await shoot(page, '2-boxed', box);
        await shoot(page, '2-window');
      },
    ],
    [
      '"Restore original geometry" brings the wall back',
      async () => {
        await panel(page).locator('[data-simplify-restore]').click();
        await page.waitForFunction(
          () =>
            document.querySelector('[data-simplify-level]')?.getAttribute('data-simplify-level') ===
            '0',
          null,
          { timeout: 30_000 },
        );
        expect(
          (await panel(page).locator('[data-simplify-restore]').count()) === 0,
          'restore still offered',
        );
        const drawn = await page.evaluate(() => window.__quovixDrawnIds());
        expect(drawn.includes(wall), 'the restored wall is not drawn');
        expect((await page.locator('[data-status-saved]').count()) === 0, 'triangles still saved');
        await shoot(page, '3-restored', box);
      },
    ],
  ]);
});

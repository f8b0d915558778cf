// Labels and colours in the browser build on IfcOpenHouse: the "Labels" tab labels the walls by
// Name ("South wall" among them, as text, on the canvas), and the "Colorize" tab colours by IFC
// type with a legend whose wall row counts the four walls, the walls' grey leaving the canvas
// and coming back with "Clear". Skips (77) as the walkthrough does.

import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, modelsDir } from './browser.mjs';
import { dropFile, runSteps, sampleSession, shooter, waitReady } from './session.mjs';

const HOUSE_NAME = 'IfcOpenHouse_IFC4.ifc';
const HOUSE = join(modelsDir, HOUSE_NAME);
const LOAD_TIMEOUT = 90_000;
const shoot = shooter('first-hour-labels');

// The house's walls: a light warm grey (0.75, 0.73, 0.68), as the visibility walk finds them.
const isWall = ([r, g, b]) => r > 120 && r < 235 && Math.abs(r - g) < 18 && r - b > 4 && r - b < 40;
const countWhere = (png, box, test) => {
  let n = 0;
  for (let y = 0; y < png.height; y++)
    for (let x = 0; x < png.width; x++) {
      const i = (y * png.width + x) * 4;
      if (test([png.data[i], png.data[i + 1], png.data[i + 2]])) n++;
    }
  return n;
};
const settle = (page) => page.waitForTimeout(600);

await sampleSession({ models: [HOUSE_NAME] }, async ({ page, check, fail }) => {
  let box;
  let wallsBefore = 0;
  await runSteps({ check, fail }, [
    [
      'the walls labelled by Name show "South wall" on the canvas, as text',
      async () => {
        await dropFile(page, HOUSE_NAME, readFileSync(HOUSE));
        await waitReady(page, LOAD_TIMEOUT);
        await settle(page);
        box = await page.locator('.ifc-canvas').boundingBox();
        wallsBefore = countWhere(await shoot(page, '1-loaded', box), box, isWall);
        await page.locator('[data-browser-tab="labels"]').click();
        await page.locator('[data-labels-enabled]').check();
        await page.locator('[data-labels-types]').click();
        await page
          .locator('.labels-type-list label')
          .filter({ hasText: /^IfcWallStandardCase$/ })
          .locator('input')
          .check();
        const south = page.locator('.element-label', { hasText: 'South wall' });
        await south.first().waitFor({ timeout: 30_000 });
        const texts = await page.locator('.element-label').allInnerTexts();
        console.log(`     labels: ${JSON.stringify(texts)}`);
        expect(texts.length === 4, `${texts.length} wall labels`);
        const at = await south.first().boundingBox();
        const cx = at.x + at.width / 2;
        const cy = at.y + at.height / 2;
        expect(
          cx > box.x && cx < box.x + box.width && cy > box.y && cy < box.y + box.height,
          `"South wall" is off the canvas at (${cx}, ${cy})`,
        );
        await shoot(page, '2-labels', box);
      },
    ],
    [
      'colour by IFC type: the wall row counts four, the walls change colour, Clear undoes it',
      async () => {
        await page.locator('[data-browser-tab="color"]').click();
        await page.locator('[data-color-apply]').click();
        await page.locator('.colorize-row').first().waitFor({ timeout: 30_000 });
        const rows = await page
          .locator('.colorize-row')
          .evaluateAll((els) =>
            els.map((el) => [
              el.getAttribute('data-legend-value'),
              Number(el.querySelector('[data-legend-count]')?.textContent),
            ]),
          );
        console.log(`     legend: ${JSON.stringify(rows)}`);
        const wall = rows.find(([v]) => v === 'IfcWallStandardCase');
        expect(wall && wall[1] === 4, `wall row ${JSON.stringify(wall)}`);
        await settle(page);
        const coloured = countWhere(await shoot(page, '3-colorized', box), box, isWall);
        console.log(`     wall-grey pixels ${wallsBefore} -> ${coloured}`);
        expect(coloured < wallsBefore * 0.5, 'the walls kept their grey after Apply');
        await page.locator('[data-clear-colors]').click();
        await settle(page);
        const cleared = countWhere(await shoot(page, '4-cleared', box), box, isWall);
        console.log(`     after Clear ${cleared}`);
        expect(cleared > wallsBefore * 0.8, 'the walls did not get their grey back');
        expect((await page.locator('.colorize-row').count()) === 0, 'the legend stayed');
      },
    ],
  ]);
});

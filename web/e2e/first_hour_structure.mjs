// The structure editor in the browser build on IfcOpenHouse: the "Structure editor" tab counts
// the four walls of their class, applies one bulk property edit to all of them, and shows
// "Edited elements: 4"; then calculates the walls' base quantities from the drawn scene and reads
// their totals (the desktop's figures from its own triangles, within 1 %). Leaves screenshots. Skips (77) as the walkthrough does.
//
// Usage: node e2e/first_hour_structure.mjs (QUOVIX_E2E_OUT: where the screenshot goes)

import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, modelsDir } from './browser.mjs';
import { dropFile, runSteps, sampleSession, shooter, waitReady } from './session.mjs';

const HOUSE_NAME = 'IfcOpenHouse_IFC4.ifc';
const LOAD_TIMEOUT = 90_000;
const shoot = shooter('first-hour-structure');

await sampleSession({ models: [HOUSE_NAME] }, async ({ page, check, fail }) => {
  const field = (name) => page.locator(`[data-structure-field="${name}"]`);
  await runSteps({ check, fail }, [
    [
      'the house opens and the structure editor counts its four walls',
      async () => {
        await dropFile(page, HOUSE_NAME, readFileSync(join(modelsDir, HOUSE_NAME)));
        await waitReady(page, LOAD_TIMEOUT);
        await page.locator('[data-browser-tab="structure"]').click();
        await field('types').fill('IfcWallStandardCase');
        await page.waitForFunction(
          () =>
            document.querySelector('[data-structure-count]')?.textContent === '4 target elements',
          null,
          { timeout: 10_000 },
        );
      },
    ],
    [
      'one bulk property edit reaches every wall and reports "Edited elements: 4"',
      async () => {
        await field('pset').fill('Pset_Review');
        await field('prop').fill('Checked');
        await field('value').fill('t');
        await field('valueType').selectOption('boolean');
        await page.locator('[data-structure-apply]').click();
        const result = page.locator('[data-structure-result]');
        await result.waitFor({ timeout: 10_000 });
        const text = await result.textContent();
        await shoot(page, 'applied');
        expect(text === 'Edited elements: 4', `the result reads "${text}"`);
        expect((await page.locator('[data-structure-error]').count()) === 0, 'an error shows');
      },
    ],
    [
      'base quantities of the four walls come from the drawn scene, totals as the desktop finds',
      async () => {
        await field('op').selectOption('computeQto');
        await page.locator('[data-structure-apply]').click();
        const report = page.locator('[data-structure-report]');
        await report.waitFor({ timeout: 30_000 });
        const total = page.locator('.structure-total', { hasText: 'Qto_WallBaseQuantities' });
        await total.waitFor({ timeout: 10_000 });
        const line = (await total.textContent()) ?? '';
        await shoot(page, 'base-quantities');
        const head = (await report.locator('p').first().textContent()) ?? '';
        expect(head.startsWith('Elements: 4;'), `the report reads "${head}"`);
        const got = new Map(
          line
            .replace(/^[^:]*:\s*/, '')
            .split(', ')
            .map((kv) => kv.split(' '))
            .map(([k, v]) => [k, Number(v)]),
        );
        for (const [name, want] of [
          ['Length', 30],
          ['NetSideArea', 85.642],
          ['NetVolume', 30.823],
          ['NetFootprintArea', 10.8],
        ])
          expect(
            Math.abs((got.get(name) ?? NaN) - want) <= want * 0.01,
            `${name} totals ${got.get(name)} (want ${want}) in "${line}"`,
          );
        expect((await page.locator('[data-structure-failure]').count()) === 0, 'a failure shows');
      },
    ],
  ]);
});

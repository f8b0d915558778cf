// Baking an assembly in the browser build (Debian's Chromium, WebGPU on SwiftShader), on the
// IFC4X3 reinforcing sample: a click on a bar selects it, its "Part of" link selects the assembly,
// and in edit mode "Bake into one" turns the assembly into one element of the target class, drawn
// where its parts were. Leaves screenshots. Skips (77) as the other browser checks do.
//
// Usage: node e2e/first_hour_bake.mjs
//   QUOVIX_SAMPLE_MODELS  the folder of the IFC4X3 samples (../../shared/ifc/samples-ifc4x3)
//   QUOVIX_E2E_OUT        where screenshots go (default /tmp)

import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, modelsDir } from './browser.mjs';
import { dropFile, runSteps, sampleSession, shooter, waitReady } from './session.mjs';

const NAME = 'reinforcing-assembly.ifc';
const LOAD_TIMEOUT = 90_000;
const shoot = shooter('first-hour-bake');

const panel = (page) => page.locator('[data-browser-panel="properties"]');
const panelText = (page) => panel(page).innerText();
// Anything but the sky and the ground: the drawn bars.
const drawn = (png) => {
  let n = 0;
  for (let i = 0; i < png.data.length; i += 16) {
    const [r, g, b] = [png.data[i], png.data[i + 1], png.data[i + 2]];
    if (Math.max(r, g, b) - Math.min(r, g, b) < 12 && r < 150) n++;
  }
  return n;
};

await sampleSession({ models: [NAME] }, async ({ page, check, fail }) => {
  let box;
  await runSteps({ check, fail }, [
    [
      'the sample opens and a click on a bar shows what it is part of',
      async () => {
        await dropFile(page, NAME, readFileSync(join(modelsDir, NAME)));
        await waitReady(page, LOAD_TIMEOUT);
        box = await page.locator('.ifc-canvas').boundingBox();
        await page.locator('[data-tool="fitAll"]').click();
        await page.waitForTimeout(500);
        await shoot(page, '0-loaded', box);
        // The bars sit inside a concrete beam: the beam is picked first and hidden.
        const along = (t, dy = 0) => [
          box.x + box.width * (0.25 + 0.45 * t),
          box.y + box.height * (0.62 - 0.24 * t) + dy,
        ];
        const pickUntil = async (want) => {
          for (let k = 0; k < 60; k++) {
            const [x, y] = along(((k * 7) % 60) / 60, ((k % 5) - 2) * 3);
            await page.mouse.click(x, y);
            const hit = await page
              .waitForFunction(want, null, { timeout: 600, polling: 20 })
              .then(() => true)
              .catch(() => false);
            if (hit) return true;
          }
          return false;
        };
        const picked = () =>
          (document.querySelector('[data-browser-panel="properties"]')?.textContent ?? '').includes(
            'Ifc',
          );
        expect(await pickUntil(picked), 'no click picked the beam');
        if ((await page.locator('.prop-part-of').count()) === 0) {
          await page.locator('[data-tool="hide"]').click();
          await page.waitForTimeout(300);
          await shoot(page, '0-beam-hidden', box);
          await pickUntil(() => document.querySelector('.prop-part-of') !== null);
        }
        expect(
          await page.locator('.prop-part-of').count(),
          'no click picked a part of the assembly',
        );
        await shoot(page, '1-part', box);
      },
    ],
    [
      'the assembly, in edit mode, offers "Bake into one"; baking makes it one proxy element',
      async () => {
        await page.locator('.prop-part-of button').click();
        await page.waitForFunction(
          () =>
            document
              .querySelector('[data-browser-panel="properties"]')
              ?.textContent?.includes('IfcElementAssembly'),
          null,
          { timeout: 5_000 },
        );
        await panel(page).locator('[data-action="edit"]').click();
        const bake = panel(page).getByRole('button', { name: 'Bake into one' });
        await bake.waitFor({ timeout: 5_000 });
        const before = drawn(await shoot(page, '2-assembly', box));
        await bake.click();
        await page.waitForFunction(
          () =>
            document
              .querySelector('[data-browser-panel="properties"]')
              ?.textContent?.includes('IfcBuildingElementProxy'),
          null,
          { timeout: 30_000 },
        );
        await page.waitForTimeout(500);
        const after = drawn(await shoot(page, '3-baked', box));
        await shoot(page, '4-window');
        const text = await panelText(page);
        expect(!text.includes('Explode the assembly'), 'the baked element still has parts');
        // The merged mesh is drawn where the parts were.
        expect(after > before * 0.5, `drawn pixels ${before} before, ${after} after`);
      },
    ],
  ]);
});

// The Location tab's map in the browser build on the UTM georeferencing sample: a custom XYZ
// server on 127.0.0.1 is checked and drawn (its tile colour and the blue footprint on the map's
// canvas), and "Larger map" opens a second map in a dialog that goes when closed. The built map
// library must find its worker and sheet, which it did not before. Skips (77) as the others do.
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { PNG } from 'pngjs';
import { dropFile, runSteps, sampleSession, shooter, waitReady } from './session.mjs';
import { expect, modelsDir } from './browser.mjs';
import { join } from 'node:path';
const NAME = 'geographic-referencing-utm.ifc';
const shoot = shooter('location-map');
// The tile's fill, and the pin and footprint in their blue, as drawn.
const isTile = ([r, g, b]) =>
  Math.abs(r - 200) < 12 && Math.abs(g - 220) < 12 && Math.abs(b - 190) < 12;
const isBlue = ([r, g, b]) => r < 60 && g > 80 && g < 130 && b > 200;
const count = (png, test) => {
  let n = 0;
  for (let i = 0; i < png.data.length; i += 4)
    if (test([png.data[i], png.data[i + 1], png.data[i + 2]])) n++;
  return n;
};
const png = new PNG({ width: 256, height: 256 });
for (let y = 0; y < 256; y++)
  for (let x = 0; x < 256; x++) {
    const i = (y * 256 + x) * 4;
    const grid = x % 64 < 2 || y % 64 < 2;
    png.data[i] = grid ? 120 : 200;
    png.data[i + 1] = grid ? 140 : 220;
    png.data[i + 2] = grid ? 160 : 190;
    png.data[i + 3] = 255;
  }
const tile = PNG.sync.write(png);
const server = createServer((req, res) => {
  res.setHeader('access-control-allow-origin', '*');
  res.setHeader('cross-origin-resource-policy', 'cross-origin');
  res.setHeader('content-type', 'image/png');
  res.end(tile);
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const url = `http://127.0.0.1:${server.address().port}/t/{z}/{x}/{y}.png`;
await sampleSession(
  { models: [NAME], page: { viewport: { width: 1400, height: 900 } } },
  async ({ page, check, fail }) => {
    await runSteps({ check, fail }, [
      [
        'a custom tile server is checked and drawn with the footprint',
        async () => {
          await dropFile(page, NAME, readFileSync(join(modelsDir, NAME)));
          await waitReady(page, 120_000);
          await page.locator('[data-browser-panel="tree"] [data-node-id^="file-"]').first().click();
          await page.locator('[data-tab=location]').click();
          await page.locator('select[name=loc-basemap]').selectOption('custom');
          await page.locator('input[name=loc-basemap-url]').fill(url);
          await page.locator('input[name=loc-basemap-url]').dispatchEvent('change');
          await page
            .locator('[data-loc=tile-check]', { hasText: 'Tile server reachable.' })
            .waitFor({ timeout: 30_000 });
          const canvas = page.locator('.loc-map canvas').first();
          await canvas.waitFor({ timeout: 30_000 });
          await page.waitForFunction(
            () => !!document.querySelector('.loc-map .maplibregl-marker'),
            null,
            { timeout: 30_000 },
          );
          await page.waitForTimeout(2000);
          const box = await canvas.boundingBox();
          const png = await shoot(page, 'small', box);
          const tile = count(png, isTile) / (png.width * png.height);
          console.log(`     tile colour on ${(tile * 100).toFixed(1)} % of the small map`);
          expect(tile > 0.2, `tile colour on ${tile}`);
        },
      ],
      [
        'the larger map opens in a dialog with its own map and goes when closed',
        async () => {
          await page.locator('[data-loc=map-expand]').click();
          const dialog = page.locator('.loc-map-dialog');
          await dialog.locator('canvas').waitFor({ timeout: 30_000 });
          // The tiles arrive and the map refits after it opens: on a loaded machine that takes a
          // while, so the picture is taken again until it shows them or 30 s have passed.
          let box = null;
          let tile = 0;
          let blue = 0;
          for (const end = Date.now() + 30_000; ;) {
            await page.waitForTimeout(1000);
            box = await dialog.locator('.loc-map').boundingBox();
            const png = await shoot(page, 'larger', box);
            tile = count(png, isTile) / (png.width * png.height);
            blue = count(png, isBlue);
            if ((tile > 0.2 && blue > 50) || Date.now() > end) break;
          }
          expect(box.width > 600 && box.height > 300, `dialog map ${box.width} x ${box.height}`);
          console.log(
            `     larger map: tile ${(tile * 100).toFixed(1)} %, ${blue} blue pixels (pin and footprint)`,
          );
          expect(tile > 0.2 && blue > 50, `tile ${tile}, blue ${blue}`);
          await dialog.locator('[data-loc=map-close]').click();
          expect((await page.locator('.loc-map-dialog').count()) === 0, 'the dialog stayed');
          expect((await page.locator('.loc-map canvas').count()) === 1, 'maps left');
        },
      ],
    ]);
  },
  { after: () => server.close() },
);

// The clash panel in the browser build on the generated scene of two pipes through two walls:
// the file dropped in, the pair pipes × walls run on the page's engine gives the scene's
// expected clashes (GlobalIds and statuses), and focusing one with the region box on crops the
// canvas, draws the clash box's edges and the two side colours; clearing takes them away.
// Skips (77) without Chromium, the engine module or WebGPU.

import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, webDir } from './browser.mjs';
import { dropFile, runSteps, sampleSession, shooter, waitReady } from './session.mjs';

const SCENES = join(webDir, '../engine/clash/tests/fixtures/scenes');
const NAME = 'pipes_through_walls.ifc';
const IFC = readFileSync(join(SCENES, NAME));
const ANSWERS = JSON.parse(readFileSync(join(SCENES, 'pipes_through_walls.json'), 'utf8'));
const STATUS = ['hard', 'clearance', 'touch'];
const LOAD_TIMEOUT = 90_000;
const shoot = shooter('first-hour-clash');
const clipOn = (page) =>
  page
    .locator('[data-tool="clipBox"]')
    .getAttribute('aria-pressed')
    .then((v) => v === 'true');

// The scene's answers as "GlobalId GlobalId status", each pair sorted.
const globalIdOf = new Map(
  [...IFC.toString('latin1').matchAll(/#(\d+)=IFC[A-Z]+\('([^']{22})'/g)].map((m) => [
    Number(m[1]),
    m[2],
  ]),
);
const expected = ANSWERS.expected
  .map((x) => {
    const ids = [x.a, x.b].map((i) => globalIdOf.get(ANSWERS.elements[i].expressId));
    return `${ids.sort().join(' ')} ${STATUS[x.status]}`;
  })
  .sort();

// The panel's matrix and settings as the page keeps them: one pair pipes × walls, and the
// region box on so focus shows the clash box rather than the contact outlines.
const MATRIX = {
  schemaVersion: 1,
  sections: [
    { id: 'sec-pipes', name: 'Pipes', source: 'types', selector: 'IfcPipeSegment' },
    { id: 'sec-walls', name: 'Walls', source: 'types', selector: 'IfcWall' },
  ],
  pairs: [{ a: 'sec-pipes', b: 'sec-walls', severity: 'major' }],
};
const SETTINGS = { schemaVersion: 1, settings: { showRegionBox: true } };

// Colours as drawn: the clash box is unlit (255, 38, 102); the sides are lit, so by hue.
const isBox = (r, g, b) => r > 200 && g < 90 && b > 60 && b < 150;
const isOrange = (r, g, b) => r > 120 && g > 0.3 * r && g < 0.75 * r && b < 0.3 * r;
const isCyan = (r, g, b) => g > 90 && b > 0.85 * g && r < 0.35 * g;

function census(png) {
  const box = [];
  let orange = 0;
  let cyan = 0;
  const { width, height, data } = png;
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      const i = 4 * (y * width + x);
      const [r, g, b] = [data[i], data[i + 1], data[i + 2]];
      if (isBox(r, g, b)) box.push([x, y]);
      else if (isOrange(r, g, b)) orange++;
      else if (isCyan(r, g, b)) cyan++;
    }
  return { box, orange, cyan };
}

/** The box pixels' bounds, and how many lie near each side of them and inside. */
function outline(points) {
  const xs = points.map((p) => p[0]);
  const ys = points.map((p) => p[1]);
  const [x0, x1, y0, y1] = [Math.min(...xs), Math.max(...xs), Math.min(...ys), Math.max(...ys)];
  const band = 3;
  const near = (f) => points.filter(f).length;
  return {
    bounds: [x0, y0, x1, y1],
    left: near(([x]) => x <= x0 + band),
    right: near(([x]) => x >= x1 - band),
    top: near(([, y]) => y <= y0 + band),
    bottom: near(([, y]) => y >= y1 - band),
  };
}

await sampleSession({ models: [] }, async ({ page, check, fail }) => {
  let canvasBox;
  const canvasShot = (name) => shoot(page, name, canvasBox);
  await runSteps({ check, fail }, [
    [
      'the scene is dropped in and the Clash detection tab shows the stored pair',
      async () => {
        await page.evaluate(
          ([m, s]) => {
            localStorage.setItem('ifcviewer.clash.matrix', JSON.stringify(m));
            localStorage.setItem('ifcviewer.clash.settings', JSON.stringify(s));
          },
          [MATRIX, SETTINGS],
        );
        await dropFile(page, NAME, IFC);
        await waitReady(page, LOAD_TIMEOUT);
        await page.locator('[data-browser-tab="clash"]').click();
        await page.locator('.clash-run').waitFor({ timeout: 10_000 });
        const names = await page.locator('.clash-section-label').allInnerTexts();
        expect(names.join('|') === 'Pipes|Walls', `sections ${names.join('|')}`);
        canvasBox = await page.locator('.ifc-canvas').boundingBox();
      },
    ],
    [
      "the page engine finds the scene's clashes: same GlobalIds and statuses",
      async () => {
        await page.locator('.clash-run').click();
        await page.locator('.clash-row').first().waitFor({ timeout: 60_000 });
        const rows = await page.$$eval('.clash-row', (list) =>
          list.map((r) => [r.getAttribute('data-clash-id'), r.getAttribute('data-status')]),
        );
        const got = rows
          .map(
            ([id, status]) =>
              `${(id.match(/[0-9A-Za-z_$]{22}/g) ?? []).sort().join(' ')} ${status}`,
          )
          .sort();
        expect(JSON.stringify(got) === JSON.stringify(expected), `got ${got}, want ${expected}`);
        await shoot(page, 'run');
      },
    ],
    [
      'focus with the region box crops, draws the clash box edges and both side colours',
      async () => {
        expect(!(await clipOn(page)), 'the clip box is on before focus');
        const before = census(await canvasShot('before-focus'));
        expect(before.box.length === 0, `box-coloured pixels before focus: ${before.box.length}`);
        await page.locator('.clash-row-focus').first().click();
        await page.waitForFunction(
          () => document.querySelector('.clash-row.selected') !== null,
          null,
          { timeout: 5_000 },
        );
        // The framing animates; let it settle.
        await page.waitForTimeout(1_200);
        const seen = census(await canvasShot('focused'));
        expect(seen.box.length > 80, `clash box pixels ${seen.box.length}`);
        const o = outline(seen.box);
        const [x0, y0, x1, y1] = o.bounds;
        expect(x1 - x0 > 20 && y1 - y0 > 20, `clash box spans ${o.bounds}`);
        // An outline: pixels along every side of its extent.
        for (const side of ['left', 'right', 'top', 'bottom'])
          expect(o[side] >= 5, `clash box ${side} edge has ${o[side]} pixels (${o.bounds})`);
        // Cropped: the clip box is on around the clash.
        expect(await clipOn(page), 'the clip box is off after focus');
        expect(seen.orange > 200, `orange (side a) pixels ${seen.orange}`);
        expect(seen.cyan > 200, `cyan (side b) pixels ${seen.cyan}`);
      },
    ],
    [
      'clearing the highlight takes the box, the colours and the crop away',
      async () => {
        await page.locator('.clash-clear-focus').click();
        await page.waitForTimeout(800);
        const seen = census(await canvasShot('cleared'));
        expect(seen.box.length === 0, `clash box pixels after clearing ${seen.box.length}`);
        expect(seen.orange < 50, `orange pixels after clearing ${seen.orange}`);
        // The clip state from before the focus is back: off.
        expect(!(await clipOn(page)), 'the clip box stayed on after clearing');
        const selected = await page.locator('.clash-row.selected').count();
        expect(selected === 0, `${selected} row(s) still selected`);
      },
    ],
  ]);
});

// The browser build's tool host on IfcOpenHouse, driven through the page's tool entry as the
// relay drives it: the summary's schema, hiding the walls and showing them again, a colour on
// the walls, a section and its end, a measured distance between two walls, fit and a screenshot
// that is a PNG of the canvas's size. Skips (77) as the walkthrough does.

import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { PNG } from 'pngjs';
import { expect, outDir } from './browser.mjs';
import {
  dropFile,
  requireSamples,
  runSteps,
  sampleSession,
  shooter,
  waitReady,
} from './session.mjs';

const HOUSE_NAME = 'IfcOpenHouse_IFC4.ifc';
const [house] = requireSamples([HOUSE_NAME]);
const LOAD_TIMEOUT = 120_000;
const shoot = shooter('automation');
const WALLS = { type: 'IfcWallStandardCase' };

// The house's walls: a light warm grey, as the visibility walk finds them.
const isWall = ([r, g, b]) => r > 120 && r < 235 && Math.abs(r - g) < 18 && r - b > 4 && r - b < 40;
// The colour the tool is asked for: pure blue, shaded.
const isBlue = ([r, g, b]) => b > 90 && b > r + 60 && b > g + 60;
const countWhere = (png, test) => {
  let n = 0;
  for (let i = 0; i < png.data.length; i += 4)
    if (test([png.data[i], png.data[i + 1], png.data[i + 2]])) n++;
  return n;
};
// The share of pixels that differ by more than a little in any channel.
const changedShare = (a, b) => {
  let n = 0;
  for (let i = 0; i < a.data.length; i += 4)
    if (
      Math.abs(a.data[i] - b.data[i]) > 12 ||
      Math.abs(a.data[i + 1] - b.data[i + 1]) > 12 ||
      Math.abs(a.data[i + 2] - b.data[i + 2]) > 12
    )
      n++;
  return n / (a.width * a.height);
};
const settle = (page) => page.waitForTimeout(700);
const tool = (page, name, args = {}) =>
  page.evaluate(([n, a]) => window.__quovixTool(n, a), [name, args]);

await sampleSession({ models: [HOUSE_NAME] }, async ({ page, check, fail }) => {
  let box;
  let loaded;
  const snap = async (name) => {
    await settle(page);
    return shoot(page, name, box);
  };
  await runSteps({ check, fail }, [
    [
      'the page has a tool entry and get_model_summary reports IFC4',
      async () => {
        await dropFile(page, HOUSE_NAME, readFileSync(house));
        await waitReady(page, LOAD_TIMEOUT);
        box = await page.locator('.ifc-canvas').boundingBox();
        loaded = await snap('1-loaded');
        expect(await page.evaluate(() => typeof window.__quovixTool === 'function'), 'no entry');
        const summary = await tool(page, 'get_model_summary');
        console.log(`     summary: ${JSON.stringify(summary).slice(0, 240)}`);
        expect(JSON.stringify(summary).includes('"IFC4"'), 'the summary does not say IFC4');
        const unknown = await tool(page, 'no_such_tool');
        expect(unknown?.error === 'Unknown tool: no_such_tool', JSON.stringify(unknown));
      },
    ],
    [
      'hide_elements of the walls drops their pixels and show_all brings them back',
      async () => {
        const before = countWhere(loaded, isWall);
        const hidden = await tool(page, 'hide_elements', WALLS);
        expect(hidden?.hidden === 4, JSON.stringify(hidden));
        const gone = countWhere(await snap('2-walls-hidden'), isWall);
        const shown = await tool(page, 'show_all');
        expect(shown?.ok === true, JSON.stringify(shown));
        const back = countWhere(await snap('3-show-all'), isWall);
        console.log(`     wall pixels ${before} -> hidden ${gone} -> show_all ${back}`);
        expect(before > 2000, `only ${before} wall pixels at the start`);
        expect(gone < before * 0.3, 'the walls kept their pixels');
        expect(back > before * 0.9, 'show_all did not bring the walls back');
        const blank = await tool(page, 'hide_elements', { type: '  ' });
        expect(blank?.note === 'Nothing matched the selector.', JSON.stringify(blank));
      },
    ],
    [
      'color_elements paints the walls blue, clear_colors takes it off',
      async () => {
        const colored = await tool(page, 'color_elements', { ...WALLS, color: 'blue' });
        expect(colored?.colored === 4, JSON.stringify(colored));
        const png = await snap('4-walls-blue');
        const blue = countWhere(png, isBlue);
        const grey = countWhere(png, isWall);
        const cleared = await tool(page, 'clear_colors');
        expect(cleared?.ok === true, JSON.stringify(cleared));
        const after = await snap('5-colors-cleared');
        const left = countWhere(after, isBlue);
        const share = (n) => `${((n / (png.width * png.height)) * 100).toFixed(2)} %`;
        console.log(
          `     blue ${share(blue)} of the canvas (wall grey ${share(grey)}), ` +
            `after clear_colors ${share(left)}`,
        );
        // The walls' share of the canvas turns blue: as many pixels as their grey had.
        const walls = countWhere(loaded, isWall);
        expect(blue > walls * 0.8, `${blue} blue pixels for ${walls} wall pixels`);
        expect(grey < walls * 0.3, 'the walls kept their grey');
        expect(left < blue * 0.1, 'the blue stayed after clear_colors');
      },
    ],
    [
      'set_section cuts the house and clear_section gives the whole view back',
      async () => {
        const cut = await tool(page, 'set_section', { axis: 'down', position: 30 });
        expect(cut?.ok === true && cut.axis === 'down' && cut.position === 30, JSON.stringify(cut));
        const changed = changedShare(loaded, await snap('6-section'));
        const cleared = await tool(page, 'clear_section');
        expect(cleared?.ok === true, JSON.stringify(cleared));
        const restored = changedShare(loaded, await snap('7-section-cleared'));
        console.log(
          `     changed against the loaded view: section ${(changed * 100).toFixed(1)} %, ` +
            `cleared ${(restored * 100).toFixed(2)} %`,
        );
        expect(changed > 0.02, 'the section left the view as it was');
        expect(restored < 0.005, 'clear_section did not give the view back');
      },
    ],
    [
      'measure_distance between two walls answers the metres and their text',
      async () => {
        const found = await tool(page, 'find_elements', WALLS);
        const walls = found?.sample ?? [];
        expect(walls.length === 4, JSON.stringify(found));
        const south = walls.find((w) => /south/i.test(w.name)) ?? walls[0];
        const north = walls.find((w) => /north/i.test(w.name)) ?? walls[1];
        const measured = await tool(page, 'measure_distance', { idA: south.id, idB: north.id });
        console.log(`     ${south.name} to ${north.name}: ${JSON.stringify(measured)}`);
        expect(
          typeof measured?.meters === 'number' && measured.meters > 1 && measured.meters < 50,
          JSON.stringify(measured),
        );
        // The text is in the model's own length unit (millimetres for the house).
        const [, digits, unit] = /^([\d,.]+) (mm|cm|m)$/.exec(measured.distance) ?? [];
        const perUnit = { mm: 0.001, cm: 0.01, m: 1 }[unit];
        const shown = Number(digits?.replaceAll(',', '')) * perUnit;
        expect(unit === 'mm', `text ${measured.distance}`);
        expect(Math.abs(shown - measured.meters) < 0.001, `text ${measured.distance}`);
        const same = await tool(page, 'measure_distance', { idA: south.id, idB: south.id });
        expect(same?.meters === 0, JSON.stringify(same));
        const missing = await tool(page, 'measure_distance', { idA: south.id });
        expect(missing?.error === 'idA and idB are required.', JSON.stringify(missing));
        await snap('8-measured');
      },
    ],
    [
      'fit_view after a top view keeps the whole house on the canvas',
      async () => {
        const pose = () => page.evaluate(() => JSON.stringify(window.__q13GetCameraPose()));
        const start = await pose();
        const top = await tool(page, 'set_camera_preset', { view: 'top' });
        expect(top?.ok === true, JSON.stringify(top));
        await settle(page);
        const turned = await pose();
        const fit = await tool(page, 'fit_view');
        expect(fit?.ok === true, JSON.stringify(fit));
        const png = await snap('9-fit');
        const drawn = changedShare(png, { ...png, data: backgroundLike(png) });
        console.log(`     model covers ${(drawn * 100).toFixed(1)} % of the fitted view`);
        expect(turned !== start, 'the top view did not move the camera');
        expect(drawn > 0.05, 'the fitted view shows almost nothing');
      },
    ],
    [
      'screenshot answers a PNG data of the canvas size that decodes',
      async () => {
        const shot = await tool(page, 'screenshot');
        expect(
          shot?.ok === true && shot.mimeType === 'image/png',
          JSON.stringify(shot).slice(0, 200),
        );
        const size = await page.evaluate(() => {
          const c = document.querySelector('.ifc-canvas-surface');
          return { width: c.width, height: c.height };
        });
        const png = PNG.sync.read(Buffer.from(shot.imageBase64, 'base64'));
        console.log(
          `     screenshot ${png.width} x ${png.height}, canvas ${size.width} x ${size.height}`,
        );
        expect(png.width === size.width && png.height === size.height, 'not the canvas size');
        writeFileSync(
          join(outDir, 'quovix-automation-10-tool-screenshot.png'),
          PNG.sync.write(png),
        );
        // The tool's picture is the drawn frame the page shows, without the page's own controls
        // and labels over it: compared below them (the lower 40 %).
        const onScreen = await snap('11-page');
        const below = (p) => {
          const from = Math.floor(p.height * 0.6);
          return {
            width: p.width,
            height: p.height - from,
            data: p.data.subarray(from * p.width * 4),
          };
        };
        const differs = changedShare(below(png), below(onScreen));
        console.log(`     differs from the page's own shot in ${(differs * 100).toFixed(2)} %`);
        expect(differs < 0.02, 'the screenshot is not the view on the canvas');
      },
    ],
  ]);
});

// A picture of the same size filled with the colour of its top-left pixel: the background.
function backgroundLike(png) {
  const out = Buffer.alloc(png.data.length);
  for (let i = 0; i < out.length; i += 4) png.data.copy(out, i, 0, 4);
  return out;
}

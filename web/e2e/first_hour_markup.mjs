// Markup in the browser build (Debian's Chromium, WebGPU on SwiftShader), on IfcOpenHouse: an
// arrow dragged across a wall and a note placed on it stay on that wall after the camera orbits,
// the note's text is text, and Ctrl+Z takes the note away again. Each step reads the pixels
// under the sketches with the markup layer hidden, so what is checked is the model behind them.
//
// Usage: node e2e/first_hour_markup.mjs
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
const NOTE = 'Crack <b>here</b> & there';

const shoot = shooter('first-hour-markup');

const rgb = (png, x, y) => {
  const i = (Math.round(y) * png.width + Math.round(x)) * 4;
  return [png.data[i], png.data[i + 1], png.data[i + 2]];
};

// The house's walls: a light warm grey (0.75, 0.73, 0.68), lit more or less.
const isWall = ([r, g, b]) => r > 100 && r < 240 && Math.abs(r - g) < 20 && r - b > 2 && r - b < 45;

/** Share of the pixels on a grid of 2 px within `r` of (x, y) that show wall. */
function wallAround(png, x, y, r = 4) {
  let n = 0;
  let all = 0;
  for (let dy = -r; dy <= r; dy += 2)
    for (let dx = -r; dx <= r; dx += 2) {
      all++;
      if (isWall(rgb(png, x + dx, y + dy))) n++;
    }
  return n / all;
}

/** The largest square of wall pixels below `below`: [centre x, centre y, side]. */
function wallSquare(png, below) {
  const step = 3;
  const w = Math.floor(png.width / step);
  const h = Math.floor(png.height / step);
  const top = Math.ceil((below + 8) / step);
  const side = new Int32Array(w * h);
  let best = [0, 0, 0];
  for (let j = top; j < h; j++)
    for (let i = 0; i < w; i++) {
      if (!isWall(rgb(png, i * step, j * step))) continue;
      const up = j > top ? side[(j - 1) * w + i] : 0;
      const left = i > 0 ? side[j * w + i - 1] : 0;
      const diag = j > top && i > 0 ? side[(j - 1) * w + i - 1] : 0;
      const n = 1 + Math.min(up, left, diag);
      side[j * w + i] = n;
      if (n * step > best[2]) best = [(i - n / 2) * step, (j - n / 2) * step, n * step];
    }
  return best;
}

/** Where the sketches are on screen now: the arrow's start and tip, the note's top-left corner. */
const sketchesOnScreen = (page) =>
  page.evaluate(() => {
    const arrow = document.querySelector('[data-markup-kind="arrow"]');
    const d = arrow?.querySelector('.markup-stroke')?.getAttribute('d') ?? '';
    const nums = (d.match(/-?\d+(\.\d+)?/g) ?? []).map(Number);
    const tip = (arrow?.querySelector('.markup-head')?.getAttribute('points') ?? '')
      .split(' ')[0]
      ?.split(',')
      .map(Number);
    const note = document.querySelector('.markup-note');
    const m = /translate\((-?[\d.]+)px, (-?[\d.]+)px\)/.exec(note?.style.transform ?? '');
    return {
      start: nums.length >= 2 ? [nums[0], nums[1]] : null,
      tip: tip && tip.length === 2 ? tip : null,
      note: m ? [Number(m[1]), Number(m[2])] : null,
      noteText: note?.textContent ?? null,
      noteHtml: note?.innerHTML ?? null,
      noteChildren: note?.children.length ?? -1,
    };
  });

const setLayer = (page, shown) =>
  page.evaluate((on) => {
    const el = document.querySelector('[data-markup-layer]');
    if (el) el.style.visibility = on ? '' : 'hidden';
  }, shown);

await sampleSession({ models: [HOUSE_NAME] }, async ({ page, check, fail }) => {
  let box;
  let run;
  let before;
  let below = 0;

  const tool = (id) => page.locator(`[data-tool="${id}"]`);
  const markupTool = (id) => page.locator(`[data-markup-tool="${id}"]`);
  const away = () => page.mouse.move(box.x + 4, box.y + box.height - 4);

  /** Every sketch point over wall pixels in a shot taken with the markup layer hidden. */
  async function onWall(name, s) {
    await setLayer(page, false);
    await page.waitForTimeout(150);
    const png = await shoot(page, name, box);
    await setLayer(page, true);
    // The note's anchor is its box's top-left corner; look just inside it.
    const spots = [
      ['arrow start', s.start],
      ['arrow tip', s.tip],
      ['note', s.note && [s.note[0] + 3, s.note[1] + 3]],
    ];
    return {
      png,
      spots: spots.map(([what, p]) => [what, p ? wallAround(png, p[0], p[1]) : 0, p]),
    };
  }

  async function setup() {
    box = await page.locator('.ifc-canvas').boundingBox();
    await dropFile(page, HOUSE_NAME, readFileSync(HOUSE));
    await waitReady(page, LOAD_TIMEOUT);
    box = await page.locator('.ifc-canvas').boundingBox();
    await page.locator('.orientation-cube-face.is-front').click();
    await page.waitForTimeout(300);
    await tool('fitAll').click();
    await tool('markup').click();
    const bar = await page.locator('[data-markup-bar]').boundingBox();
    below = Math.ceil(bar.y + bar.height - box.y);
    await away();
    await page.waitForTimeout(500);
    // The site's terrain fills most of the view: zoom towards the house's walls first.
    let png = await shoot(page, '0-front', box);
    run = wallSquare(png, below);
    for (let i = 0; i < 40 && run[2] < 120; i++) {
      await page.mouse.move(box.x + run[0], box.y + run[1]);
      await page.mouse.wheel(0, -240);
      await page.waitForTimeout(200);
      await away();
      await page.waitForTimeout(250);
      png = await shoot(page, '0-zoomed', box);
      const next = wallSquare(png, below);
      if (next[2] > 0) run = next;
    }
    console.log(`     the largest square of wall: ${run[2]} px at (${run[0]}, ${run[1]})`);
    expect(run[2] > 50, `the largest square of wall is ${run[2]} px`);
  }

  async function anArrowAndANoteGoOnTheWall() {
    await markupTool('arrow').click();
    await page.locator('[data-markup-color="#1971c2"]').click();
    const [cx, cy, side] = run;
    const y = cy + side * 0.2;
    const from = [cx - side * 0.35, y];
    const to = [cx + side * 0.35, y];
    await page.mouse.move(box.x + from[0], box.y + from[1]);
    await page.mouse.down();
    for (let i = 1; i <= 8; i++)
      await page.mouse.move(box.x + from[0] + ((to[0] - from[0]) * i) / 8, box.y + y);
    await page.mouse.up();
    await markupTool('text').click();
    const at = [cx - side * 0.3, cy - side * 0.35];
    await page.mouse.click(box.x + at[0], box.y + at[1]);
    const editor = page.locator('.markup-editor');
    await editor.waitFor({ timeout: 5_000 });
    await editor.fill(NOTE);
    await editor.press('Enter');
    await page.locator('.markup-note').waitFor({ timeout: 5_000 });
    await away();
    before = await sketchesOnScreen(page);
    await shoot(page, '1-sketched');
    console.log(`     drawn: ${JSON.stringify(before)}`);
    expect(before.start && before.tip, 'no arrow on screen');
    expect(Math.abs(before.tip[0] - to[0]) < 2, `the arrow ends at ${before.tip} not ${to}`);
    expect(before.noteText === NOTE, `the note reads ${before.noteText}`);
    expect(before.noteChildren === 0, `the note became markup: ${before.noteHtml}`);
    const { spots } = await onWall('1-behind', before);
    for (const [what, share] of spots) expect(share > 0.6, `the ${what} is not on the wall`);
  }

  async function theyStayOnTheWallAfterAnOrbit() {
    // The middle button orbits while a drawing tool is on.
    const cx = box.x + box.width / 2;
    const cy = box.y + box.height / 2;
    await page.mouse.move(cx, cy);
    await page.mouse.down({ button: 'middle' });
    for (let i = 1; i <= 10; i++) await page.mouse.move(cx - i * 9, cy - i * 2);
    await page.mouse.up({ button: 'middle' });
    await away();
    await page.waitForTimeout(600);
    const after = await sketchesOnScreen(page);
    await shoot(page, '2-orbited');
    const moved = Math.max(
      Math.hypot(after.tip[0] - before.tip[0], after.tip[1] - before.tip[1]),
      Math.hypot(after.start[0] - before.start[0], after.start[1] - before.start[1]),
    );
    console.log(
      `     after the orbit: ${JSON.stringify(after)}, the tip moved ${moved.toFixed(1)} px`,
    );
    expect(moved > 8, `the arrow stayed on the screen (${moved.toFixed(1)} px), not on the model`);
    const { spots, png } = await onWall('2-behind', after);
    // The wall must end somewhere in view, or "on the wall" would hold anywhere.
    let wall = 0;
    let all = 0;
    for (let y = below; y < png.height; y += 5)
      for (let x = 0; x < png.width; x += 5) {
        all++;
        if (isWall(rgb(png, x, y))) wall++;
      }
    console.log(`     ${((wall / all) * 100).toFixed(0)} % of the view is wall`);
    expect(wall / all < 0.8, `${((wall / all) * 100).toFixed(0)} % of the view is wall`);
    for (const [what, share, p] of spots)
      expect(share > 0.6, `after the orbit the ${what} at ${p} is off the wall (${share})`);
    const items = await page.locator('[data-markup-id]').count();
    expect(items === 2, `${items} sketches are shown`);
  }

  async function undoTakesTheNoteAway() {
    await page.keyboard.press('Control+z');
    await page.waitForFunction(() => document.querySelector('.markup-note') === null, null, {
      timeout: 5_000,
    });
    const left = await page.locator('[data-markup-kind="arrow"]').count();
    expect(left === 1, 'Ctrl+Z took the arrow as well');
    await page.keyboard.press('Control+y');
    await page.locator('.markup-note').waitFor({ timeout: 5_000 });
    await shoot(page, '3-redone');
  }

  const steps = [
    ['the house is loaded from the front and markup is on', setup],
    ['an arrow and a note drawn on a wall sit on it', anArrowAndANoteGoOnTheWall],
    ['after an orbit both are still on the wall', theyStayOnTheWallAfterAnOrbit],
    ['Ctrl+Z takes the note away, Ctrl+Y brings it back', undoTakesTheNoteAway],
  ];
  await runSteps({ check, fail }, steps);
});

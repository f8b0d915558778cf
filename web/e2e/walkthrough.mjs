// A new user's walk through the browser build in Debian's Chromium (WebGPU on SwiftShader): drop
// IfcOpenHouse into the page, orbit and zoom with the mouse, click a wall and read its
// properties, select the storey in the model tree, cut a section and measure the wall's length.
// Every step leaves a screenshot and checks the page's state and one pixel fact; each prints the
// time it took ("time: <step>: <ms> ms") for the benchmark table.
//
// Usage: node e2e/walkthrough.mjs
//   QUOVIX_SAMPLE_MODELS  folder of the sample models (default ../../shared/ifc/real-models)
//   QUOVIX_E2E_OUT        where screenshots go (default /tmp)
// Exits 77 (skipped) without Chromium, without the sample models, without the engine module in
// the build, or when the browser gives no WebGPU.

import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, modelsDir } from './browser.mjs';
import { dropFile, dropFiles, runSteps, sampleSession, shooter, waitReady } from './session.mjs';

const HOUSE = join(modelsDir, 'IfcOpenHouse_IFC4.ifc');
const HOUSE_NAME = 'IfcOpenHouse_IFC4.ifc';
// The file's South wall (#40): a 10,000 mm by 360 mm profile, extruded 3,000 mm.
const WALL = { name: 'South wall', globalId: '3g46_woBL6sugXeY5_WP6n', lengthMm: 10_000 };
const LOAD_TIMEOUT = 90_000;

// ---- pixels -------------------------------------------------------------------------------

const shoot = shooter('walkthrough');

const rgb = (png, x, y) => {
  const i = (Math.round(y) * png.width + Math.round(x)) * 4;
  return [png.data[i], png.data[i + 1], png.data[i + 2]];
};

const far = (a, b, limit) =>
  Math.abs(a[0] - b[0]) + Math.abs(a[1] - b[1]) + Math.abs(a[2] - b[2]) > limit;

/** Share of pixels unlike the top-left corner (the empty view's background). */
function drawnShare(png) {
  const bg = rgb(png, 2, 2);
  let drawn = 0;
  for (let y = 0; y < png.height; y += 2)
    for (let x = 0; x < png.width; x += 2) if (far(rgb(png, x, y), bg, 30)) drawn++;
  return drawn / (Math.ceil(png.width / 2) * Math.ceil(png.height / 2));
}

/** Share of pixels that differ between two pictures of the same size. */
function changedShare(a, b) {
  let changed = 0;
  for (let i = 0; i < a.data.length; i += 4)
    if (
      far([a.data[i], a.data[i + 1], a.data[i + 2]], [b.data[i], b.data[i + 1], b.data[i + 2]], 30)
    )
      changed++;
  return changed / (a.width * a.height);
}

// The house's walls render in their surface colour (0.75, 0.73, 0.68): a light warm grey.
const isWallColour = ([r, g, b]) =>
  r > 120 && r < 235 && Math.abs(r - g) < 18 && r - b > 4 && r - b < 40;

function wallColoured(png) {
  const pts = [];
  for (let y = 0; y < png.height; y += 2)
    for (let x = 0; x < png.width; x += 2) if (isWallColour(rgb(png, x, y))) pts.push([x, y]);
  return pts;
}

// The selection tint is a strong blue (0.12, 0.55, 1 over the element's own colour).
const isSelectionBlue = ([r, g, b]) => b > 150 && b > r + 70 && b > g + 25;

/** The pixels that turned selection blue between `before` and `after`. */
function newlyBlue(before, after) {
  const pts = [];
  for (let y = 0; y < after.height; y++)
    for (let x = 0; x < after.width; x++)
      if (isSelectionBlue(rgb(after, x, y)) && !isSelectionBlue(rgb(before, x, y)))
        pts.push([x, y]);
  return pts;
}

// The section caps' warm orange (230, 166, 76 before lighting), the desktop's cap colour.
const isCapColour = ([r, g, b]) => r >= 150 && r - b >= 40 && r > g && g > b + 20;

// The roof's dark red.
const isRoofColour = ([r, g, b]) => r > 45 && r - g > 25 && r - b > 25 && r < 160;

function pixelsWhere(png, pred) {
  const pts = [];
  for (let y = 0; y < png.height; y++)
    for (let x = 0; x < png.width; x++) if (pred(rgb(png, x, y))) pts.push([x, y]);
  return pts;
}

const centre = (pts) => [
  pts.reduce((s, p) => s + p[0], 0) / pts.length,
  pts.reduce((s, p) => s + p[1], 0) / pts.length,
];

function countWhere(png, pred) {
  let n = 0;
  for (let y = 0; y < png.height; y += 2)
    for (let x = 0; x < png.width; x += 2) if (pred(rgb(png, x, y))) n++;
  return n;
}

/** Offsets around a spot, nearest first, up to `r` pixels away. */
function spiral(r) {
  const out = [];
  for (let dy = -r; dy <= r; dy++) for (let dx = -r; dx <= r; dx++) out.push([dx, dy]);
  return out.sort((a, b) => Math.hypot(...a) - Math.hypot(...b));
}

// ---- page ---------------------------------------------------------------------------------

const canvasBox = (page) => page.locator('.ifc-canvas').boundingBox();
const pose = (page) => page.evaluate(() => window.__q13GetCameraPose());
const modelBounds = (page) => page.evaluate(() => window.__quovixModelBounds());
const propertiesText = (page) => page.locator('[data-browser-panel="properties"]').innerText();

/** The properties panel's value beside the row label `label`, or null. */
async function propertyValue(page, label) {
  const text = await propertiesText(page);
  const lines = text.split('\n').map((l) => l.trim());
  const at = lines.indexOf(label);
  return at >= 0 ? (lines[at + 1] ?? null) : null;
}

/** Wheel notches toward the viewer with the pointer at `at` (canvas pixels), then the pointer off
 * the model so that no hover tint is in the next picture. */
async function zoomIn(page, box, at, notches) {
  await page.mouse.move(box.x + at[0], box.y + at[1]);
  for (let i = 0; i < notches; i++) {
    await page.mouse.wheel(0, -240);
    await page.waitForTimeout(60);
  }
  await page.mouse.move(box.x + 4, box.y + box.height - 4);
  await page.waitForTimeout(400);
}

const timing = (step, ms) => console.log(`     time: ${step}: ${Math.round(ms)} ms`);

await sampleSession({ models: [HOUSE_NAME] }, async ({ page, check, fail }) => {
  const steps = [];
  const step = (name, fn) => steps.push([name, fn]);
  let box;
  let wallPixels;
  // Where step 3 zoomed in on the house's front, so that a later step can come back to it.
  let frontZoomAt;
  // The dropped house's box in the viewer's frame (Y up, metres).
  let houseBounds;

  step('a dropped IfcOpenHouse is drawn, with its name in the title bar', async () => {
    box = await canvasBox(page);
    await shoot(page, '0-empty', box);
    const t0 = Date.now();
    await dropFile(page, HOUSE_NAME, readFileSync(HOUSE));
    // The first frame: the drawn ids reach the renderer before the load is complete.
    await page.waitForFunction(() => (window.__quovixDrawnIds?.() ?? []).length > 0, null, {
      timeout: LOAD_TIMEOUT,
      polling: 25,
    });
    timing('drop to first frame', Date.now() - t0);
    await waitReady(page, LOAD_TIMEOUT);
    timing('drop to ready', Date.now() - t0);
    const ready = await page.evaluate(() => window.__q13Ready());
    expect(ready.modelCount === 1, `ready: ${JSON.stringify(ready)}`);
    houseBounds = await modelBounds(page);
    const title = await page.locator('[data-top-file-name]').innerText();
    expect(title === HOUSE_NAME, `title bar: ${title}`);
    expect((await page.locator('[data-open-error]').count()) === 0, 'an open notice is shown');
    await page.waitForTimeout(300);
    box = await canvasBox(page);
    const png = await shoot(page, '1-dropped', box);
    const share = drawnShare(png);
    console.log(`     ${(share * 100).toFixed(1)} % of the canvas drawn`);
    expect(share > 0.05, `only ${(share * 100).toFixed(1)} % of the canvas is drawn`);
  });

  step('a left drag orbits and the wheel zooms the camera', async () => {
    const start = await pose(page);
    const before = await shoot(page, '2a-before-orbit', box);
    const cx = box.x + box.width / 2;
    const cy = box.y + box.height / 2;
    await page.mouse.move(cx, cy);
    await page.mouse.down();
    await page.mouse.move(cx + 160, cy + 30, { steps: 8 });
    await page.mouse.up();
    const turned = await pose(page);
    const dir = (p) => p.eye.map((e, i) => e - p.target[i]);
    const angle = (a, b) => {
      const dot = a.reduce((s, v, i) => s + v * b[i], 0);
      return Math.acos(Math.min(1, dot / (Math.hypot(...a) * Math.hypot(...b))));
    };
    const turnedBy = angle(dir(start), dir(turned));
    expect(turnedBy > 0.1, `the drag turned the camera by ${turnedBy.toFixed(3)} rad`);
    for (let i = 0; i < 3; i++) {
      await page.mouse.wheel(0, -240);
      await page.waitForTimeout(60);
    }
    await page.waitForTimeout(300);
    const zoomed = await pose(page);
    const dist = (p) => Math.hypot(...dir(p));
    expect(
      dist(zoomed) < dist(turned) * 0.95,
      `the wheel moved the eye from ${dist(turned).toFixed(2)} to ${dist(zoomed).toFixed(2)} m`,
    );
    const after = await shoot(page, '2b-orbit-zoom', box);
    const changed = changedShare(before, after);
    expect(changed > 0.02, `orbit and zoom changed ${(changed * 100).toFixed(2)} % of pixels`);
    expect(drawnShare(after) > 0.05, 'the canvas is empty after orbit and zoom');
  });

  step(`a click on the ${WALL.name} shows its name and GlobalId`, async () => {
    // The front view and a fit, by the orientation cube and the tool bar as a user does.
    await page.locator('.orientation-cube-face.is-front').click();
    await page.waitForTimeout(300);
    await page.locator('[data-tool="fitAll"]').click();
    await page.waitForTimeout(300);
    // Closer to the house: the wheel over its walls (their light render colour).
    let front = await shoot(page, '3a-front', box);
    let walls = wallColoured(front);
    expect(walls.length > 50, `only ${walls.length} pixels of the house's walls are seen`);
    frontZoomAt = centre(walls);
    await zoomIn(page, box, frontZoomAt, 4);
    const before = await shoot(page, '3b-front-closer', box);
    walls = wallColoured(before);
    // The wall has windows: try wall-coloured points, from its middle outwards, until the
    // wall itself is picked.
    const [mx, my] = centre(walls);
    const tries = walls
      .filter((_, i) => i % 97 === 0)
      .sort((a, b) => Math.hypot(a[0] - mx, a[1] - my) - Math.hypot(b[0] - mx, b[1] - my))
      .slice(0, 40);
    let found = null;
    let pickMs = 0;
    for (const [px, py] of tries) {
      const x = box.x + px;
      const y = box.y + py;
      // The panel as it was, so that only what this click shows is read.
      const shown = await propertiesText(page);
      const t0 = Date.now();
      await page.mouse.click(x, y);
      const name = await page
        .waitForFunction(
          (was) => {
            const text = document.querySelector('[data-browser-panel="properties"]')?.innerText;
            if (!text || text === was) return false;
            const lines = text.split('\n').map((l) => l.trim());
            const at = lines.indexOf('Name');
            return at >= 0 && lines[at + 1] ? lines[at + 1] : false;
          },
          shown,
          { timeout: 1_500, polling: 10 },
        )
        .then((h) => h.jsonValue())
        .catch(() => null);
      if (name === WALL.name) {
        pickMs = Date.now() - t0;
        found = [x, y];
        break;
      }
    }
    expect(found, `no click on the canvas picked the ${WALL.name}`);
    timing('pick to properties shown', pickMs);
    expect(
      (await propertyValue(page, 'GlobalId'))?.replace(/\s/g, '') === WALL.globalId,
      `GlobalId: ${await propertyValue(page, 'GlobalId')}`,
    );
    expect(
      (await propertyValue(page, 'Predefined type')) === 'STANDARD',
      `Predefined type: ${await propertyValue(page, 'Predefined type')}`,
    );
    await page.mouse.move(box.x + 4, box.y + box.height - 4);
    await page.waitForTimeout(300);
    const after = await shoot(page, '3c-wall-selected', box);
    const px = rgb(after, found[0] - box.x, found[1] - box.y);
    expect(isSelectionBlue(px), `the clicked point is ${px}, not the selection colour`);
    wallPixels = newlyBlue(before, after);
    console.log(`     ${wallPixels.length} pixels in the selection colour`);
  });

  step('the storey chosen in the model tree highlights its elements', async () => {
    const row = page
      .locator('[data-browser-panel="tree"] [data-node-id]', { hasText: 'Storey' })
      .first();
    const t0 = Date.now();
    // A click selects the storey itself (the properties show it); its row's select-all
    // button selects what it contains.
    await row.click();
    await page.waitForFunction(
      () =>
        document
          .querySelector('[data-browser-panel="properties"]')
          ?.innerText.includes('IfcBuildingStorey'),
      null,
      { timeout: 5_000, polling: 10 },
    );
    timing('storey row to properties shown', Date.now() - t0);
    await page.mouse.move(box.x + 4, box.y + box.height - 4);
    await page.waitForTimeout(300);
    // The storey itself has no shape: nothing is highlighted until its elements are chosen.
    const before = await shoot(page, '4a-storey-row', box);
    await row.locator('[data-action="select-all"]').click();
    await page.mouse.move(box.x + 4, box.y + box.height - 4);
    await page.waitForTimeout(300);
    const after = await shoot(page, '4b-storey', box);
    const blue = newlyBlue(before, after).length;
    console.log(`     ${blue} pixels newly in the selection colour`);
    // The storey holds all four walls, the roof, the footing, windows, door and stair: more
    // is highlighted than the one wall clicked before.
    expect(
      blue > 1.5 * wallPixels.length,
      `${blue} pixels newly highlighted, the wall alone had ${wallPixels.length}`,
    );
    const count = await page.locator('[data-browser-panel="properties"]').innerText();
    console.log(`     properties: ${count.split('\n').slice(0, 2).join(' / ')}`);
  });

  step('a section through the house takes its roof and upper walls away', async () => {
    await page.keyboard.press('Escape');
    await page.mouse.move(box.x + 4, box.y + box.height - 4);
    await page.waitForTimeout(300);
    const before = await shoot(page, '5a-before-section', box);
    const roofBefore = countWhere(before, isRoofColour);
    expect(roofBefore > 500, `only ${roofBefore} roof pixels before the cut`);
    const bounds = await page.evaluate(() => window.__quovixModelBounds());
    // The viewer's frame has Y up: the plane at 1.5 m, through the walls and their windows.
    const percent = (100 * (1.5 - bounds.min[1])) / (bounds.max[1] - bounds.min[1]);
    await page.locator('[data-tool="section"]').click();
    await page.locator('[data-section-panel]').waitFor();
    await page.locator('[data-section-axis="down"]').click();
    await page.locator('input[name="sectionPosition"]').fill(String(Math.round(percent * 2) / 2));
    await page.mouse.move(box.x + 4, box.y + box.height - 4);
    await page.waitForTimeout(500);
    const pressed = await page.locator('[data-section-axis="down"]').getAttribute('aria-pressed');
    expect(pressed === 'true', 'the down axis is not chosen');
    const shown = await page.locator('[data-section-panel] output').innerText();
    console.log(
      `     plane at ${shown} of the height (${bounds.min[1].toFixed(2)}..${bounds.max[1].toFixed(2)} m)`,
    );
    const after = await shoot(page, '5b-section', box);
    const roofAfter = countWhere(after, isRoofColour);
    console.log(`     roof pixels ${roofBefore} before the cut, ${roofAfter} after`);
    expect(roofAfter < roofBefore * 0.1, `${roofAfter} of ${roofBefore} roof pixels remain`);
    expect(drawnShare(after) > 0.03, 'nothing is left after the cut');
  });

  step("seen from above, the cut north wall reads the caps' colour", async () => {
    // The top view (its shortcut, with no text field holding the key) looks down with north
    // up; closer over the cut house.
    await page.evaluate(() => document.activeElement?.blur?.());
    await page.keyboard.press('1');
    await page.waitForTimeout(400);
    await page.locator('[data-tool="fitAll"]').click();
    await page.mouse.move(box.x + 4, box.y + box.height - 4);
    await page.waitForTimeout(400);
    const distant = await shoot(page, '5c-section-top', box);
    const seen = pixelsWhere(distant, isCapColour);
    expect(seen.length > 20, `only ${seen.length} pixels in the caps' colour from above`);
    await zoomIn(page, box, centre(seen), 3);
    const top = await shoot(page, '5d-section-top-closer', box);
    const caps = pixelsWhere(top, isCapColour);
    const xs = caps.map(([x]) => x);
    const [x0, x1] = [Math.min(...xs), Math.max(...xs)];
    console.log(`     ${caps.length} pixels in the caps' colour, x ${x0}..${x1}`);
    expect(x1 - x0 > 60, `the caps span only ${x1 - x0} pixels across`);
    // Down three columns across the house's middle, the first band in the caps' colour is the
    // cut north wall; beside it the terrain to the north and the floor inside.
    const colours = [];
    const around = [];
    for (const share of [0.3, 0.5, 0.7]) {
      const x = Math.round(x0 + share * (x1 - x0));
      let y = 0;
      while (y < top.height && !isCapColour(rgb(top, x, y))) y++;
      const y0 = y;
      while (y < top.height && isCapColour(rgb(top, x, y))) y++;
      expect(y0 < top.height, `no cap in the column at x ${x}`);
      colours.push(rgb(top, x, Math.floor((y0 + y - 1) / 2)));
      around.push(rgb(top, x, Math.max(0, y0 - 8)), rgb(top, x, Math.min(top.height - 1, y + 8)));
    }
    console.log(
      `     the north wall's cut reads ${JSON.stringify(colours)}, beside it ${JSON.stringify(around)}`,
    );
    expect(colours.every(isCapColour), `the cut reads ${JSON.stringify(colours)}`);
    expect(
      colours.every((c) => !far(c, colours[0], 8)),
      `the cut is not one colour: ${JSON.stringify(colours)}`,
    );
    expect(
      around.every((c) => far(c, colours[0], 60)),
      `beside the cut: ${JSON.stringify(around)}`,
    );
    // Back to the front view the measurement works in, as step 3 framed it (by its shortcut:
    // seen from above, the cube's top face covers its front one).
    await page.keyboard.press('3');
    await page.waitForTimeout(300);
    await page.locator('[data-tool="fitAll"]').click();
    await page.waitForTimeout(300);
    await zoomIn(page, box, frontZoomAt, 4);
  });

  step(`the ${WALL.name} measures ${WALL.lengthMm} mm along its axis`, async () => {
    // The section off again, so the wall's upper corners are there to snap to.
    await page.locator('[data-tool="section"]').click();
    await page.waitForTimeout(300);
    expect(wallPixels.length > 0, 'the wall was never seen selected');
    await page.locator('[data-tool="measure"]').click();
    await page.locator('[data-measure-type="xyz"]').click();
    // Each end in the strip of wall between its windows and the roof, at its left and right
    // edge; the pointer moves about the spot until the tool snaps to the wall's corner or edge.
    const top = Math.min(...wallPixels.map(([, y]) => y));
    const strip = wallPixels.filter(([, y]) => y >= top + 2 && y <= top + 6);
    const left = strip.reduce((a, b) => (b[0] < a[0] ? b : a));
    const right = strip.reduce((a, b) => (b[0] > a[0] ? b : a));
    const snaps = [];
    for (const [x, y, inward] of [
      [left[0], left[1], 1],
      [right[0], right[1], -1],
    ]) {
      let snapped = null;
      for (const [dx, dy] of spiral(6)) {
        const at = [box.x + x + inward * (2 + dx), box.y + y + dy];
        await page.mouse.move(at[0], at[1]);
        await page.waitForTimeout(60);
        const caption = await page
          .locator('.measure-labels .snap-label')
          .first()
          .innerText({ timeout: 200 })
          .catch(() => '');
        if (caption === 'corner' || caption === 'edge') {
          snapped = [at, caption];
          break;
        }
      }
      expect(snapped, `no snap near the wall's ${inward > 0 ? 'left' : 'right'} edge`);
      snaps.push(snapped[1]);
      await page.mouse.click(snapped[0][0], snapped[0][1]);
      await page.waitForTimeout(150);
    }
    await page.mouse.move(box.x + 4, box.y + box.height - 4);
    await page.waitForTimeout(300);
    const labels = await page
      .locator('.measure-labels .measure-label:not(.preview)')
      .allInnerTexts();
    await shoot(page, '6-measure', box);
    console.log(`     snapped to: ${snaps.join(', ')}; labels: ${labels.join(' | ')}`);
    const x = labels.find((l) => l.startsWith('X '));
    expect(x, `no X leg among the labels: ${labels.join(' | ')}`);
    const mm = Number(x.slice(2).replace(/[,\s]|mm/g, ''));
    expect(Math.round(mm) === WALL.lengthMm, `the X leg reads ${x}, not ${WALL.lengthMm} mm`);
  });

  step('a dropped federation setup reopens the house with its saved placement', async () => {
    // Moved 20 m along the file's X axis and tagged, as a desktop would have saved it.
    const setup = {
      kind: 'quovix.federation-setup',
      version: 5,
      savedAt: new Date().toISOString(),
      models: [
        {
          order: 0,
          name: HOUSE_NAME,
          sizeBytes: readFileSync(HOUSE).length,
          contentKey: null,
          hidden: false,
          tag: 'House',
          path: `/home/user/models/${HOUSE_NAME}`,
          layers: null,
          transform: { tx: 20, ty: 0, tz: 0, rx: 0, ry: 0, rz: 0, lengthUnitScale: 1 },
        },
      ],
    };
    const t0 = Date.now();
    await dropFiles(page, [
      ['house.quovixfed.json', Buffer.from(JSON.stringify(setup))],
      [HOUSE_NAME, readFileSync(HOUSE)],
    ]);
    await page.waitForSelector('[data-setup-summary]', { timeout: LOAD_TIMEOUT });
    await waitReady(page, LOAD_TIMEOUT);
    timing('setup drop to ready', Date.now() - t0);
    const summary = await page.locator('[data-setup-summary]').innerText();
    expect(
      summary.includes('Federation restored — models: 1') &&
        summary.includes('Every model in the setup was reopened'),
      `summary: ${summary}`,
    );
    const ready = await page.evaluate(() => window.__q13Ready());
    expect(ready.modelCount === 1, `ready: ${JSON.stringify(ready)}`);
    expect((await page.locator('[data-open-error]').count()) === 0, 'an open notice is shown');
    // The measurement of the scene the setup replaced went with it.
    const left = await page.locator('.measure-labels .measure-label').allInnerTexts();
    expect(
      left.length === 0,
      `the replaced scene's measurement labels remain: ${left.join(' | ')}`,
    );
    // The camera's framing of the placed house ends.
    await page.waitForTimeout(400);
    const png = await shoot(page, '7-federation', box);
    // The house's box is the first one moved by 20 m along the file's X (the viewer's X too).
    const bounds = await modelBounds(page);
    const moved = [0, 1, 2].flatMap((i) => [
      bounds.min[i] - houseBounds.min[i],
      bounds.max[i] - houseBounds.max[i],
    ]);
    console.log(`     box moved by ${moved.map((v) => v.toFixed(3)).join(', ')} m`);
    const want = [20, 20, 0, 0, 0, 0];
    expect(
      moved.every((v, i) => Math.abs(v - want[i]) < 0.01),
      `the house's box moved by ${moved.join(', ')} m, not by the saved 20 m along X`,
    );
    const share = drawnShare(png);
    expect(share > 0.05, `only ${(share * 100).toFixed(1)} % of the canvas is drawn`);
  });

  await runSteps({ check, fail }, steps, {
    ran: (name, ms) => timing(`step "${name}" (with its screenshots and waits)`, ms),
  });
});

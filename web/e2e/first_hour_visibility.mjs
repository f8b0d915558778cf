// A coordinator's first hour with the visibility commands in the browser build (Debian's
// Chromium, WebGPU on SwiftShader), on IfcOpenHouse: a click on the terrain picks the site and
// Hide or X-ray act on the terrain alone; Show all ends an isolation but leaves openings and
// spaces hidden; the filter panel's "Isolate results" keeps isolating; a second click on Section
// or Clip ends it; and Fit sel. on a wall fills the view with the wall. Each check is one step
// function with its screenshots, and reads both the page's stores and the pixels.
//
// Usage: node e2e/first_hour_visibility.mjs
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

// ---- pixels -------------------------------------------------------------------------------

const shoot = shooter('first-hour-visibility');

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

// The terrain's grass green, lit or in shade.
const isTerrain = ([r, g, b]) => g > 30 && g > r + 12 && g > b + 12;
// The house's walls: a light warm grey (0.75, 0.73, 0.68).
const isWall = ([r, g, b]) => r > 120 && r < 235 && Math.abs(r - g) < 18 && r - b > 4 && r - b < 40;
// The roof's dark red.
const isRoof = ([r, g, b]) => r > 45 && r - g > 25 && r - b > 25 && r < 160;
// The selection tint, a strong blue.
const isSelection = ([r, g, b]) => b > 150 && b > r + 70 && b > g + 25;

const median = (pts) => {
  const xs = pts.map(([x]) => x).sort((a, b) => a - b);
  const ys = pts.map(([, y]) => y).sort((a, b) => a - b);
  return [xs[xs.length >> 1], ys[ys.length >> 1]];
};

// ---- page ---------------------------------------------------------------------------------

const visibility = (page) => page.evaluate(() => window.__quovixVisibility());
const pose = (page) => page.evaluate(() => window.__q13GetCameraPose());
const propertiesText = (page) => page.locator('[data-browser-panel="properties"]').innerText();
const tool = (page, id) => page.locator(`[data-tool="${id}"]`);

await sampleSession({ models: [HOUSE_NAME] }, async ({ page, check, fail }) => {
  let box;
  // What the load left: openings and spaces hidden by default, and the drawn ids.
  let loaded;
  let drawn;
  let siteId;

  const away = () => page.mouse.move(box.x + 4, box.y + box.height - 4);
  const settle = async (ms = 400) => {
    await away();
    await page.waitForTimeout(ms);
  };
  const front = async () => {
    await page.locator('.orientation-cube-face.is-front').click();
    await page.waitForTimeout(300);
    await tool(page, 'fitAll').click();
    await settle();
  };

  /** Clicks the canvas at `pts` (canvas pixels), nearest to `from` first, until `wanted`
   * reads from the properties panel; the point clicked, or null. */
  async function clickUntil(pts, from, wanted) {
    const tries = pts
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
          (want) => {
            const text = document.querySelector('[data-browser-panel="properties"]')?.innerText;
            return !!text && text.includes(want);
          },
          wanted,
          { timeout: 1_500, polling: 20 },
        )
        .then(() => true)
        .catch(() => false);
      if (ok) return [x, y];
    }
    return null;
  }

  /** Clicks the terrain until the site is the selection; returns its id. */
  async function clickTerrain(name) {
    const png = await shoot(page, name, box);
    const grass = pixelsWhere(png, isTerrain);
    expect(grass.length > 500, `only ${grass.length} terrain pixels are seen`);
    // The lower half of the grass, away from the house on top of the hill.
    const low = grass.filter(([, y]) => y > median(grass)[1]);
    const at = await clickUntil(low, median(low), 'IfcSite');
    expect(at, 'no click on the terrain selected the site');
    const v = await visibility(page);
    expect(v.selected.length === 1, `the click selected ${JSON.stringify(v.selected)}`);
    return v.selected[0];
  }

  async function setup() {
    box = await page.locator('.ifc-canvas').boundingBox();
    await dropFile(page, HOUSE_NAME, readFileSync(HOUSE));
    await waitReady(page, LOAD_TIMEOUT);
    box = await page.locator('.ifc-canvas').boundingBox();
    await settle();
    loaded = await visibility(page);
    drawn = await page.evaluate(() => window.__quovixDrawnIds());
    console.log(
      `     ${drawn.length} elements drawn, ${loaded.hiddenByDefault.length} hidden by default`,
    );
    expect(loaded.hiddenByDefault.length > 0, 'the load hid no opening or space');
    expect(
      JSON.stringify(loaded.hidden) === JSON.stringify(loaded.hiddenByDefault),
      `hidden after the load: ${JSON.stringify(loaded)}`,
    );
  }

  async function terrainHideHidesTheSiteAlone() {
    const before = await shoot(page, '1a-loaded', box);
    const wallsBefore = pixelsWhere(before, isWall).length;
    siteId = await clickTerrain('1b-before-click');
    expect(drawn.includes(siteId), `the site ${siteId} draws nothing`);
    await tool(page, 'hide').click();
    await settle();
    const v = await visibility(page);
    const want = [...loaded.hiddenByDefault, siteId].sort((a, b) => a - b);
    expect(
      JSON.stringify(v.hidden) === JSON.stringify(want),
      `hidden: ${JSON.stringify(v.hidden)}, not the defaults and the site ${siteId}`,
    );
    expect(v.selected.length === 0, 'the selection stays after Hide');
    const after = await shoot(page, '1c-site-hidden', box);
    const grass = pixelsWhere(after, isTerrain).length;
    const walls = pixelsWhere(after, isWall).length;
    const roof = pixelsWhere(after, isRoof).length;
    console.log(`     terrain ${grass} px, walls ${wallsBefore} -> ${walls} px, roof ${roof} px`);
    expect(grass < 50, `${grass} terrain pixels remain`);
    expect(walls > wallsBefore * 0.5 && roof > 300, 'the house went with the terrain');
  }

  async function terrainXrayLeavesTheHouseSolidAndPickable() {
    await tool(page, 'showAll').click();
    await settle();
    await clickTerrain('2a-site-back');
    await tool(page, 'xray').click();
    await settle();
    const v = await visibility(page);
    expect(
      JSON.stringify(v.xray) === JSON.stringify([siteId]),
      `X-rayed: ${JSON.stringify(v.xray)}`,
    );
    const png = await shoot(page, '2b-site-xray', box);
    // The roof is still solid and still answers a click.
    const roof = pixelsWhere(png, isRoof);
    expect(roof.length > 300, `only ${roof.length} roof pixels after X-ray`);
    const at = await clickUntil(roof, median(roof), 'IfcSlab');
    expect(at, 'a click on the roof picked nothing after the terrain was X-rayed');
    await tool(page, 'clearXray').click();
    await page.keyboard.press('Escape');
    await settle();
    expect((await visibility(page)).xray.length === 0, 'X-ray did not clear');
  }

  /** Show all leaves only what the load hid by default, and no isolation. */
  async function expectAllShown(name, roofBefore) {
    await tool(page, 'showAll').click();
    await settle();
    const v = await visibility(page);
    expect(v.isolated === null, `still isolated after Show all: ${JSON.stringify(v.isolated)}`);
    expect(
      JSON.stringify(v.hidden) === JSON.stringify(loaded.hiddenByDefault),
      `hidden after Show all: ${JSON.stringify(v.hidden)}; by default ${JSON.stringify(loaded.hiddenByDefault)}`,
    );
    const after = await shoot(page, name, box);
    const roof = pixelsWhere(after, isRoof).length;
    const grass = pixelsWhere(after, isTerrain).length;
    console.log(`     after Show all: roof ${roof} px (${roofBefore} before), terrain ${grass} px`);
    expect(roof > roofBefore * 0.9 && grass > 500, 'Show all did not bring the house back');
  }

  async function isolateThenShowAllShowsEverything() {
    const before = await shoot(page, '3a-before-isolate', box);
    const roof = pixelsWhere(before, isRoof);
    expect(await clickUntil(roof, median(roof), 'IfcSlab'), 'no roof slab was picked');
    const slab = (await visibility(page)).selected;
    await tool(page, 'isolate').click();
    await settle();
    const v = await visibility(page);
    expect(
      JSON.stringify(v.isolated) === JSON.stringify(slab),
      `isolated: ${JSON.stringify(v.isolated)}`,
    );
    const isolated = await shoot(page, '3b-slab-isolated', box);
    expect(pixelsWhere(isolated, isWall).length < 50, 'the walls show while a slab is isolated');
    // The slab hidden on top of its isolation: Show all ends both.
    await tool(page, 'hide').click();
    await expectAllShown('3c-show-all', roof.length);
    // The tree's class isolation of the walls.
    const tree = page.locator('[data-browser-panel="tree"]');
    await tree.locator('[data-view="class"]').click();
    // A row's buttons show while the pointer is over it.
    const row = tree.locator('[data-node-id="cls-IfcWallStandardCase"]');
    await row.hover();
    await row.locator('[data-action="isolate-group"]').click();
    await settle();
    const walls = (await visibility(page)).isolated;
    expect(walls?.length === 4, `the class isolation holds ${JSON.stringify(walls)}`);
    await shoot(page, '3d-walls-class-isolated', box);
    await expectAllShown('3e-show-all', roof.length);
    await tree.locator('[data-view="spatial"]').click();
  }

  async function filtersIsolateResultsKeepsIsolating() {
    await page.locator('[data-browser-tab="filter"]').click();
    const panel = page.locator('[data-browser-panel="filter"]');
    await panel.waitFor();
    const classes = panel.locator('.filter-rule[data-rule-kind="ifcType"] .filter-multi');
    await classes.selectOption(['IfcWallStandardCase']);
    await panel.locator('.filter-run').click();
    await panel.locator('.filter-count').waitFor();
    const walls = await panel.locator('.filter-count').innerText();
    await panel.locator('.filter-isolate').click();
    await panel.locator('.filter-isolate').click();
    await settle();
    let v = await visibility(page);
    console.log(`     ${walls}; isolated ${JSON.stringify(v.isolated)}`);
    expect(v.isolated?.length === 4, `after two clicks: ${JSON.stringify(v.isolated)}`);
    await shoot(page, '4a-filter-panel');
    const png = await shoot(page, '4b-walls-isolated', box);
    expect(pixelsWhere(png, isRoof).length < 50, 'the roof shows while the walls are isolated');
    expect(pixelsWhere(png, isWall).length > 300, 'the isolated walls are not drawn');
    // A new run: its first Isolate results shows what it found.
    await classes.selectOption(['IfcWallStandardCase', 'IfcFooting']);
    await panel.locator('.filter-run').click();
    await page.waitForFunction(
      (was) => document.querySelector('.filter-count')?.textContent !== was,
      walls,
      { timeout: 10_000 },
    );
    await panel.locator('.filter-isolate').click();
    await settle();
    v = await visibility(page);
    expect(
      v.isolation.length === 1 && v.isolation[0] === 'filter' && v.isolated?.length === 5,
      `after a new run: ${JSON.stringify(v)}`,
    );
    // The footing under the walls joins them; the roof stays out.
    const next = await shoot(page, '4c-walls-and-footing-isolated', box);
    expect(pixelsWhere(next, isRoof).length < 50, 'the roof shows with walls and footing');
    expect(pixelsWhere(next, isWall).length > 300, 'the walls left with the new run');
    await tool(page, 'showAll').click();
    await page.locator('[data-browser-tab="tree"]').click();
    await settle();
    expect((await visibility(page)).isolated === null, 'Show all left the filter isolation');
  }

  async function secondClickEndsSectionAndClip() {
    const before = await shoot(page, '5a-before-section', box);
    const roofBefore = pixelsWhere(before, isRoof).length;
    await tool(page, 'section').click();
    await page.locator('[data-section-panel]').waitFor();
    await settle();
    expect((await tool(page, 'section').getAttribute('aria-pressed')) === 'true', 'not on');
    const cut = await shoot(page, '5b-section-on', box);
    const roofCut = pixelsWhere(cut, isRoof).length;
    expect(roofCut < roofBefore * 0.5, `the section left ${roofCut} of ${roofBefore} roof px`);
    await tool(page, 'section').click();
    await settle();
    expect((await tool(page, 'section').getAttribute('aria-pressed')) === 'false', 'still on');
    expect((await page.locator('[data-section-panel]').count()) === 0, 'its panel stays');
    const off = await shoot(page, '5c-section-off', box);
    const roofOff = pixelsWhere(off, isRoof).length;
    console.log(`     roof ${roofBefore} px, ${roofCut} px cut, ${roofOff} px after`);
    expect(roofOff > roofBefore * 0.9, 'the cut stays after the second click');
    await tool(page, 'clipBox').click();
    await settle();
    expect((await tool(page, 'clipBox').getAttribute('aria-pressed')) === 'true', 'clip not on');
    await tool(page, 'clipBox').click();
    await settle();
    expect((await tool(page, 'clipBox').getAttribute('aria-pressed')) === 'false', 'clip on');
  }

  async function fitSelectionFillsTheViewWithTheWall() {
    await front();
    const png = await shoot(page, '6a-front', box);
    const walls = pixelsWhere(png, isWall);
    expect(walls.length > 100, `only ${walls.length} wall pixels from the front`);
    expect(await clickUntil(walls, median(walls), 'IfcWallStandardCase'), 'no wall picked');
    const name = (await propertiesText(page)).split('\n').map((l) => l.trim());
    const wall = name[name.indexOf('Name') + 1];
    await tool(page, 'fitSelection').click();
    await settle(800);
    const fitted = await shoot(page, '6b-fit-selection', box);
    // The tool bar's pressed buttons and the cube are blue too: only the view's own pixels.
    const covered = [];
    for (const sel of ['[data-canvas-toolbar]', '.orientation-cube'])
      for (const r of await page
        .locator(sel)
        .evaluateAll((els) => els.map((e) => e.getBoundingClientRect().toJSON())))
        covered.push(r);
    const overUi = ([x, y]) =>
      covered.some(
        (r) =>
          box.x + x >= r.left &&
          box.x + x <= r.right &&
          box.y + y >= r.top &&
          box.y + y <= r.bottom,
      );
    const blue = pixelsWhere(fitted, isSelection, 1).filter((p) => !overUi(p));
    expect(blue.length > 100, 'the selected wall is not seen after Fit sel.');
    const xs = blue.map(([x]) => x);
    const ys = blue.map(([, y]) => y);
    const wide = (Math.max(...xs) - Math.min(...xs)) / box.width;
    const high = (Math.max(...ys) - Math.min(...ys)) / box.height;
    const p = await pose(page);
    const distance = Math.hypot(...p.eye.map((e, i) => e - p.target[i]));
    console.log(
      `     ${wall}: ${(wide * 100).toFixed(0)} % of the width, ${(high * 100).toFixed(0)} % of the height, from ${distance.toFixed(1)} m`,
    );
    expect(Math.max(wide, high) > 0.6, `the wall spans ${wide.toFixed(2)} x ${high.toFixed(2)}`);
    const margin = 2;
    expect(
      Math.min(...xs) > margin && Math.max(...xs) < box.width - margin,
      'the wall runs off the view',
    );
  }

  const steps = [
    ['the house is loaded with its openings and spaces hidden', setup],
    [
      'a click on the terrain picks the site; Hide hides the terrain alone',
      terrainHideHidesTheSiteAlone,
    ],
    [
      'X-ray on the site leaves the house solid and pickable',
      terrainXrayLeavesTheHouseSolidAndPickable,
    ],
    [
      'Isolate, then Show all shows every element but openings and spaces',
      isolateThenShowAllShowsEverything,
    ],
    [
      'Isolate results twice, and after a new run, keeps the result isolated',
      filtersIsolateResultsKeepsIsolating,
    ],
    ['a second click on Section or Clip ends it', secondClickEndsSectionAndClip],
    ['Fit sel. on a wall fills most of the view with it', fitSelectionFillsTheViewWithTheWall],
  ];
  await runSteps({ check, fail }, steps);
});

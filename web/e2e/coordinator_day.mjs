// A BIM coordinator's day in the browser build (Debian's Chromium, WebGPU on SwiftShader), from
// files the user drops on the page, with no desktop behind it: the architect's and the engineer's
// models of the BCF test cases federated, MEP moved by a typed placement, the federation saved
// and reopened in a fresh page; walls filtered by a property value, coloured by class, the door
// labelled, a table of wall quantities read; an IDS of the shared conformance set validated (the
// verdict in the panel, the failed slab red in the view); MEP against the architecture in the
// clash matrix at a clearance, the first clash focused and reviewed, the clashes exported as BCF
// (xmllint against the BCF 2.1 schemas) and imported into a fresh page; a door's name and a
// wall's property edited with undo and redo, the window deleted after the confirmation, the
// edited model exported as IFC and IFC4, the IFC4 file reopened and converted to IFC2X3 (npm
// web-ifc reads the edits in each); a GLB (gltf-validator); and simple.laz opened beside the
// models, drawn and picked. Each step leaves screenshots and checks the state the page reports.
//
// Usage: node e2e/coordinator_day.mjs
//   QUOVIX_STANDARDS   the shared standards folder (default ../../shared/standards)
//   QUOVIX_POINTCLOUDS the shared point clouds (default ../../shared/pointclouds)
//   QUOVIX_E2E_OUT     where screenshots and downloads go (default /tmp)
// Exits 77 (skipped) without the two models, Chromium, the engine module in the build, or a
// WebGPU canvas. The scan's step is left out when simple.laz is missing.

import { spawnSync } from 'node:child_process';
import {
  copyFileSync,
  existsSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { expect, outDir, webDir } from './browser.mjs';
import {
  dropFiles,
  openPage,
  runSteps,
  sampleSession,
  shooter,
  skip,
  waitReady,
} from './session.mjs';

const STANDARDS = process.env.QUOVIX_STANDARDS || resolve(webDir, '../../shared/standards');
const CLOUDS = process.env.QUOVIX_POINTCLOUDS || resolve(webDir, '../../shared/pointclouds');
const MODELS_DIR = join(STANDARDS, 'bcf/testcases/IFCs');
const ARCH_NAME = 'Architectural.ifc';
const MEP_NAME = 'MEP.ifc';
const ARCH = join(MODELS_DIR, ARCH_NAME);
const MEP = join(MODELS_DIR, MEP_NAME);
const BCF_XSD = join(STANDARDS, 'bcf/2.1');
const LAZ = join(CLOUDS, 'las/simple.laz');
const LOAD_TIMEOUT = 120_000;
// The door's name, as its label shows it, and the window's.
const DOOR_NAMES = ['FFC-T21'];
const WINDOW_NAME = 'FFC-F21';

for (const path of [ARCH, MEP]) if (!existsSync(path)) skip(`${path} is missing`);

const shoot = shooter('coordinator-day');
const t0 = Date.now();

const ready = (page) => waitReady(page, LOAD_TIMEOUT);
const bounds = (page) => page.evaluate(() => window.__quovixModelBounds());
const tree = (page) => page.locator('[data-browser-panel="tree"]');
const statusText = (page) => page.locator('.status-bar .status-text').innerText();
const field = (page, f) => page.locator(`[data-placement] input[data-field="${f}"]`);
const settle = (page, ms = 600) => page.waitForTimeout(ms);
const round = (v) => v.map((x) => Number(x.toFixed(3)));
const boxText = (b) => `[${round(b.min)}] – [${round(b.max)}]`;

const rgb = (png, x, y) => {
  const i = (y * png.width + x) * 4;
  return [png.data[i], png.data[i + 1], png.data[i + 2]];
};
/** How many pixels of `png` pass `test` (every second row and column). */
function countWhere(png, test) {
  let n = 0;
  for (let y = 0; y < png.height; y += 2)
    for (let x = 0; x < png.width; x += 2) if (test(rgb(png, x, y))) n++;
  return n;
}
/** The share of pixels that differ clearly between two shots of the same clip. */
function changedShare(a, b) {
  let changed = 0;
  let all = 0;
  for (let y = 0; y < a.height; y += 2)
    for (let x = 0; x < a.width; x += 2) {
      const u = rgb(a, x, y);
      const v = rgb(b, x, y);
      all++;
      if (Math.abs(u[0] - v[0]) + Math.abs(u[1] - v[1]) + Math.abs(u[2] - v[2]) > 40) changed++;
    }
  return changed / Math.max(1, all);
}
// MEP's ducts and pipes are drawn a dark blue.
const isMepBlue = ([r, g, b]) => b > 90 && b > r + 60 && b > g + 50;
// The page's empty background, a very light grey.
const isBackground = ([r, g, b]) => r > 240 && g > 240 && b > 240;
const visibility = (page) => page.evaluate(() => window.__quovixVisibility());
// The IDS colours of a failed element: a clear red.
const isRed = ([r, g, b]) => r > 150 && g < 90 && b < 90;
const tool = (page, id) => page.locator(`[data-tool="${id}"]`);
const sideTab = (page, id) => page.locator(`[data-browser-tab="${id}"]`);

/** Opens the top bar's Export panel when closed, presses `kind` and saves the download. */
async function exportAs(page, kind) {
  const panel = page.locator('[data-export-panel]');
  if (!(await panel.isVisible())) await page.locator('[data-top-export]').click();
  await panel.waitFor({ timeout: 5_000 });
  const [download] = await Promise.all([
    page.waitForEvent('download', { timeout: 60_000 }),
    panel.locator(`[data-export="${kind}"]`).click(),
  ]).catch(async (err) => {
    const failure = await page
      .locator('[data-export-failure]')
      .innerText()
      .catch(() => '');
    throw new Error(`no download for ${kind}: ${failure || err.message}`);
  });
  return saveDownload(download);
}

/** A download kept in the output folder: its name, path and bytes. */
async function saveDownload(download) {
  const name = download.suggestedFilename();
  const path = join(outDir, `quovix-coordinator-day-${name}`);
  copyFileSync(await download.path(), path);
  console.log(`     download: ${path}`);
  return { name, path, bytes: readFileSync(path) };
}

/**
 * The part of the canvas where the scene shows: between the side panels and below the tool
 * bars, so that no panel's colours count as the scene's.
 */
async function sceneClip(page) {
  const r = await page.evaluate(() => {
    const c = document.querySelector('.ifc-canvas').getBoundingClientRect();
    const rights = [...document.querySelectorAll('[data-browser-tab]')].map(
      (e) => e.getBoundingClientRect().right,
    );
    const props = document.querySelector('[data-browser-panel="properties"]');
    const right = props ? props.getBoundingClientRect().left : c.right;
    return { left: Math.max(c.left, ...rights), right, top: c.top, bottom: c.bottom };
  });
  const top = r.top + 170;
  return { x: r.left + 4, y: top, width: r.right - r.left - 8, height: r.bottom - top - 8 };
}

// What an independent reader (npm web-ifc) finds in an exported file: its schema, the door's
// name, the window count and the wall's property value.
async function readByWebIfc(bytes) {
  const WebIFC = await import('web-ifc');
  const api = new WebIFC.IfcAPI();
  await api.Init(undefined, true);
  const model = api.OpenModel(new Uint8Array(bytes));
  expect(model >= 0, 'web-ifc could not open the exported file');
  const schema = api.GetModelSchema(model);
  const doors = [...iter(api.GetLineIDsWithType(model, WebIFC.IFCDOOR))].map(
    (id) => api.GetLine(model, id).Name?.value,
  );
  const windows = api.GetLineIDsWithType(model, WebIFC.IFCWINDOW).size();
  const values = [...iter(api.GetLineIDsWithType(model, WebIFC.IFCPROPERTYSINGLEVALUE))]
    .map((id) => api.GetLine(model, id))
    .filter((p) => p.Name?.value === 'Object_name')
    .map((p) => p.NominalValue?.value);
  api.CloseModel(model);
  return { schema, doors, windows, values };
}
function* iter(vector) {
  for (let i = 0; i < vector.size(); i++) yield vector.get(i);
}

/** The file row of one model in the tree, clicked, and its card's Location tab shown. */
async function showLocation(page, name) {
  await page.locator('[data-browser-tab="tree"]').click();
  await tree(page).locator('[data-node-id^="file-"]', { hasText: name }).first().click();
  await page.locator('[data-browser-panel="properties"] [data-tab="location"]').click();
  await page.locator('[data-placement]').waitFor();
}

/** The two models dropped at once, loaded, both in the tree. */
async function dropBoth(page) {
  await dropFiles(page, [
    [ARCH_NAME, readFileSync(ARCH)],
    [MEP_NAME, readFileSync(MEP)],
  ]);
  for (const name of [ARCH_NAME, MEP_NAME])
    await tree(page)
      .locator('[data-node-id^="file-"]', { hasText: name })
      .first()
      .waitFor({ timeout: LOAD_TIMEOUT });
  await ready(page);
}

const MATRIX = {
  schemaVersion: 1,
  sections: [
    { id: 'sec-mep', name: 'MEP', source: 'model', modelName: MEP_NAME },
    { id: 'sec-arch', name: 'Architecture', source: 'model', modelName: ARCH_NAME },
  ],
  pairs: [{ a: 'sec-mep', b: 'sec-arch', severity: 'major' }],
};
// The two files' ducts and pipes run beside the walls without piercing them (the hard check
// finds nothing): the coordinator checks a clearance of 0.3 m around them instead, with the clash
// box drawn when one is focused.
const CLASH_SETTINGS = {
  schemaVersion: 1,
  settings: { mode: 'clearance', clearance: 0.3, showRegionBox: true },
};
// The conformance case whose applicability this federation meets: its one slab, which has no
// "Foobar1" classification, fails.
const IDS_CASE = join(
  STANDARDS,
  'ids/testcases/classification/fail-a_required_classification_system_fails_if_no_match.ids',
);
const WALL_GID = '1BGpia0iv9cfH1lqT0_P80';
const DOOR_NEW = 'Door <i>D-01</i> & co';
const WALL_VALUE = 'Checked wall';
const REVIEW_TEXT = 'Duct through the wall: <b>core</b> a sleeve & recheck';

/** Validates `file` against one BCF 2.1 schema with xmllint; throws with its report. */
function xmllint(file, xsd) {
  const r = spawnSync('xmllint', ['--noout', '--schema', join(BCF_XSD, xsd), file], {
    encoding: 'utf8',
  });
  expect(r.status === 0, `xmllint ${file} against ${xsd}: ${r.stderr}`);
}

// MEP's move, typed in its unit (metres): far along X and up, so its box leaves the building's
// and the scene's bounds show the move exactly.
const MOVE = { tx: '40', ty: '5', tz: '2' };

await sampleSession(
  { models: [], page: { viewport: { width: 1400, height: 860 }, acceptDownloads: true } },
  async ({ browser, server, page: firstPage, check, fail }) => {
    let page = firstPage;
    let box;
    let sceneBefore;
    let scenePlaced;
    let setupPath;
    const extraProblems = [];

    /** A fresh page of the build, as a restart of the browser tab gives. */
    async function freshPage() {
      await page.context().close();
      const view = await openPage(browser, server.url('/'), {
        viewport: { width: 1400, height: 860 },
        acceptDownloads: true,
      });
      expect(view.gpu, 'the fresh page has no WebGPU canvas');
      view.page.on('pageerror', (e) => extraProblems.push(`pageerror: ${e.message}`));
      page = view.page;
      return view;
    }

    const steps = [];
    const step = (name, fn) => steps.push([name, fn]);

    step('the two models dropped together are federated in one scene', async () => {
      await dropBoth(page);
      box = await sceneClip(page);
      sceneBefore = await bounds(page);
      const files = await tree(page).locator('[data-node-id^="file-"]').allInnerTexts();
      console.log(`     files: ${files.map((f) => f.split('\n')[0]).join(' | ')}`);
      console.log(`     scene: ${boxText(sceneBefore)}`);
      expect(files.length === 2, `${files.length} file rows in the tree`);
      await shoot(page, '1a-federated');
    });

    step('MEP moved by a typed placement: the scene grows by exactly the move', async () => {
      await showLocation(page, MEP_NAME);
      for (const [f, text] of Object.entries(MOVE)) {
        await field(page, f).click();
        await page.keyboard.press('Control+A');
        await page.keyboard.type(text);
      }
      const apply = () => page.locator('[data-placement] [data-action="apply"]').click();
      const maxXAbove = (was) =>
        page.waitForFunction((w) => window.__quovixModelBounds()?.max[0] > w + 1, was, {
          timeout: 10_000,
        });
      await apply();
      await maxXAbove(sceneBefore.max[0]);
      await settle(page);
      scenePlaced = await bounds(page);
      console.log(`     placed: ${boxText(scenePlaced)}`);
      // MEP now bounds the scene on +X: ten metres more move it by exactly ten, then back.
      await field(page, 'tx').click();
      await page.keyboard.press('Control+A');
      await page.keyboard.type('50');
      await apply();
      await maxXAbove(scenePlaced.max[0] + 5);
      const further = await bounds(page);
      const dx = further.max[0] - scenePlaced.max[0];
      console.log(`     tx 40 -> 50 moves the scene's +X side by ${dx.toFixed(6)} m`);
      expect(Math.abs(dx - 10) < 1e-4, `ten metres more moved MEP by ${dx} m`);
      await field(page, 'tx').click();
      await page.keyboard.press('Control+A');
      await page.keyboard.type(MOVE.tx);
      await apply();
      await page.waitForFunction(
        (w) => Math.abs(window.__quovixModelBounds()?.max[0] - w) < 1e-4,
        scenePlaced.max[0],
        { timeout: 10_000 },
      );
      await tool(page, 'fitAll').click();
      await settle(page);
      await shoot(page, '1b-mep-placed');
    });

    step('Save federation downloads the setup with both models and the placement', async () => {
      const downloaded = page.waitForEvent('download', { timeout: 10_000 });
      await tree(page).locator('[data-action="save-federation"]').click();
      const download = await downloaded;
      setupPath = join(outDir, `quovix-coordinator-day-${download.suggestedFilename()}`);
      await download.saveAs(setupPath);
      const setup = JSON.parse(readFileSync(setupPath, 'utf8'));
      console.log(`     ${setupPath}: ${JSON.stringify(setup.models)}`);
      expect(setup.kind === 'quovix.federation-setup', `kind ${setup.kind}`);
      const names = setup.models.map((m) => m.name).sort();
      expect(names.join() === `${ARCH_NAME},${MEP_NAME}`, `saved models ${names}`);
      const mep = setup.models.find((m) => m.name === MEP_NAME);
      expect(
        mep.transform.tx === 40 && mep.transform.ty === 5 && mep.transform.tz === 2,
        `MEP's saved transform ${JSON.stringify(mep.transform)}`,
      );
      const status = await statusText(page);
      expect(status.startsWith('Federation saved:'), `the status line reads "${status}"`);
    });

    step('a fresh page opens the saved federation: the same scene', async () => {
      await freshPage();
      // The clash matrix the coordinator keeps in the browser: one pair, MEP against the
      // architecture, by model.
      await page.evaluate(
        ([m, c]) => {
          localStorage.setItem('ifcviewer.clash.matrix', JSON.stringify(m));
          localStorage.setItem('ifcviewer.clash.settings', JSON.stringify(c));
        },
        [MATRIX, CLASH_SETTINGS],
      );
      // The top bar's Open: the setup picked together with the two models.
      const [chooser] = await Promise.all([
        page.waitForEvent('filechooser', { timeout: 10_000 }),
        page.locator('[data-top-open]').click(),
      ]);
      await chooser.setFiles([setupPath, ARCH, MEP]);
      await page.waitForSelector('[data-setup-summary]', { timeout: LOAD_TIMEOUT });
      await ready(page);
      const summary = await page.locator('[data-setup-summary]').innerText();
      console.log(`     summary: ${summary.replace(/\n/g, ' / ')}`);
      expect(summary.includes('Every model in the setup was reopened'), `summary: ${summary}`);
      await page.waitForFunction(
        (want) => {
          const b = window.__quovixModelBounds();
          return b && b.max.every((v, i) => Math.abs(v - want.max[i]) < 1e-3);
        },
        scenePlaced,
        { timeout: 10_000 },
      );
      const again = await bounds(page);
      console.log(`     reopened: ${boxText(again)}`);
      for (const k of ['min', 'max'])
        expect(
          again[k].every((v, i) => Math.abs(v - scenePlaced[k][i]) < 1e-3),
          `the reopened scene ${boxText(again)} is not ${boxText(scenePlaced)}`,
        );
      await showLocation(page, MEP_NAME);
      const values = await Promise.all(['tx', 'ty', 'tz'].map((f) => field(page, f).inputValue()));
      expect(values.join() === '40,5,2', `MEP's reopened placement fields read ${values}`);
      await shoot(page, '1c-reopened');
      await page.locator('[data-setup-summary] button').click();
      box = await sceneClip(page);
    });

    // ---- inspect: filter, colour, labels, a table --------------------------------------

    let loaded;
    step('walls filtered by a property value: the 14 multi-layer walls, isolated', async () => {
      await tool(page, 'fitAll').click();
      await settle(page);
      loaded = await shoot(page, '2a-before-filter', box);
      const blueBefore = countWhere(loaded, isMepBlue);
      await sideTab(page, 'filter').click();
      const panel = page.locator('[data-browser-panel="filter"]');
      await panel.waitFor();
      while ((await panel.locator('.filter-rule-remove').count()) > 0)
        await panel.locator('.filter-rule-remove').first().click();
      await panel.locator('.filter-add select').selectOption('property');
      await panel.locator('.filter-add-rule').click();
      const rule = panel.locator('.filter-rule[data-rule-kind="property"]');
      await rule.locator('input.filter-text').nth(0).fill('Allplan Attributes');
      await rule.locator('input.filter-text').nth(1).fill('Object_name');
      await rule.locator('input.filter-text').nth(2).fill('Mehrsch-Wand');
      await panel.locator('.filter-run').click();
      await panel.locator('.filter-count').waitFor({ timeout: 30_000 });
      const count = await panel.locator('.filter-count').innerText();
      await panel.locator('.filter-isolate').click();
      await settle(page);
      const v = await visibility(page);
      const png = await shoot(page, '2b-walls-isolated', box);
      const blueAfter = countWhere(png, isMepBlue);
      console.log(
        `     ${count}; isolated ${v.isolated?.length}; MEP blue ${blueBefore} -> ${blueAfter} px`,
      );
      expect(/\b14\b/.test(count), `the filter found "${count}"`);
      expect(v.isolated?.length === 14, `isolated ${JSON.stringify(v.isolated)}`);
      expect(blueBefore > 30 && blueAfter < 5, 'MEP stays drawn while the walls are isolated');
      await shoot(page, '2c-filter-panel');
      await tool(page, 'showAll').click();
      await settle(page);
    });

    step('colour by class: 14 walls in the legend, the view changes colour', async () => {
      await sideTab(page, 'color').click();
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
      expect(wall && wall[1] === 14, `wall row ${JSON.stringify(wall)}`);
      const door = rows.find(([v]) => v === 'IfcDoor');
      expect(door && door[1] === 1, `door row ${JSON.stringify(door)}`);
      await settle(page);
      const png = await shoot(page, '2d-colorized', box);
      const share = changedShare(loaded, png);
      console.log(`     ${(share * 100).toFixed(1)} % of the canvas changed colour`);
      expect(share > 0.01, 'the colours did not change the view');
    });

    step('the door labelled by its name on the canvas', async () => {
      await sideTab(page, 'labels').click();
      await page.locator('[data-labels-enabled]').check();
      await page.locator('[data-labels-types]').click();
      await page
        .locator('.labels-type-list label')
        .filter({ hasText: /^IfcDoor$/ })
        .locator('input')
        .check();
      await page.locator('.element-label').first().waitFor({ timeout: 30_000 });
      await settle(page);
      const texts = (await page.locator('.element-label').allInnerTexts()).sort();
      console.log(`     labels: ${JSON.stringify(texts)}`);
      expect(JSON.stringify(texts) === JSON.stringify(DOOR_NAMES), `labels ${texts}`);
      for (const label of await page.locator('.element-label').all()) {
        const at = await label.boundingBox();
        const [cx, cy] = [at.x + at.width / 2, at.y + at.height / 2];
        expect(
          cx > box.x && cx < box.x + box.width && cy > box.y && cy < box.y + box.height,
          `a door label is off the canvas at (${cx}, ${cy})`,
        );
      }
      await shoot(page, '2e-door-labels');
    });

    // The browser build's window has no Tables panel (its right side offers the properties and
    // the IDS panel only): the table comes from the page's automation entry, as the assistant
    // relay asks for it.
    step('a table of wall quantities: 14 walls with their lengths and heights', async () => {
      const table = await page.evaluate(() =>
        window.__quovixTool('build_schedule', {
          columns: [
            { attr: 'GlobalId' },
            { set: 'WallQuantities', name: 'NominalLength' },
            { set: 'WallQuantities', name: 'NominalHeight' },
          ],
          types: ['IfcWallStandardCase'],
        }),
      );
      const text = JSON.stringify(table);
      writeFileSync(join(outDir, 'quovix-coordinator-day-wall-table.json'), text);
      console.log(`     ${text.slice(0, 300)}`);
      expect(!table.error, `build_schedule: ${table.error}`);
      const rows = table.rows ?? [];
      expect(table.totalRows === 14 || rows.length === 14, `the table has ${rows.length} rows`);
      const lengths = rows.map((r) => Number(Array.isArray(r) ? r[1] : Object.values(r)[1]));
      lengths.sort((x, y) => x - y);
      expect(
        Math.abs(lengths[lengths.length - 1] - 14.280575) < 1e-3 &&
          Math.abs(lengths[0] - 1.01) < 1e-3,
        `the longest and shortest wall read ${lengths[lengths.length - 1]} and ${lengths[0]}`,
      );
    });

    // ---- validate against an IDS -------------------------------------------------------

    step('an IDS of the conformance set: the slab fails, in the panel and in red', async () => {
      await sideTab(page, 'color').click();
      await page.locator('[data-clear-colors]').click();
      await sideTab(page, 'labels').click();
      await page.locator('[data-labels-enabled]').uncheck();
      await settle(page);
      const plain = await shoot(page, '3a-before-ids', box);
      // The IDS panel is one of the tools a user adds to the right side.
      await page.locator('[data-dock-add="left"]').click();
      await page.locator('[data-market-card="ids"] [data-market-side="right"]').click();
      await page.locator('[data-market-close]').click();
      await page.locator('.browser-side-right [data-browser-tab="ids"]').click();
      const panel = page.locator('.browser-side-right[data-browser-panel="ids"]');
      await panel.locator('.ids-load-button input[type="file"]').setInputFiles(IDS_CASE);
      await panel.locator('.ids-validate:not([disabled])').click({ timeout: 10_000 });
      await panel.locator('.ids-summary').waitFor({ timeout: 60_000 });
      const summary = await panel.locator('.ids-summary').innerText();
      const specs = await panel
        .locator('.ids-spec')
        .evaluateAll((els) =>
          els.map((e) => [e.className, e.querySelector('.ids-spec-counts')?.textContent]),
        );
      console.log(`     ${summary}; ${JSON.stringify(specs)}`);
      expect(
        specs.length === 1 && specs[0][0].includes('ids-spec-fail'),
        `specs ${JSON.stringify(specs)}`,
      );
      expect(/0\D+1/.test(specs[0][1]), `the IDS rule counts ${specs[0][1]}`);
      // A failed IDS rule opens with its elements listed; a closed one opens on a click.
      const head = panel.locator('.ids-spec-head').first();
      if ((await head.getAttribute('aria-expanded')) !== 'true') await head.click();
      await panel.locator('[data-global-id]').first().waitFor({ timeout: 5_000 });
      const entity = await panel.locator('[data-global-id]').allInnerTexts();
      console.log(`     failing: ${JSON.stringify(entity)}`);
      expect(entity.length === 1 && entity[0].includes('IfcSlab'), `entities ${entity}`);
      await settle(page, 900);
      const coloured = await shoot(page, '3b-ids-colours', box);
      const red = countWhere(coloured, isRed);
      const redBefore = countWhere(plain, isRed);
      console.log(`     red pixels ${redBefore} -> ${red}`);
      expect(red > redBefore + 200, 'the failed slab is not drawn red');
      await shoot(page, '3c-ids-panel');
      await panel.locator('.ids-clear').click();
      await page.locator('.browser-side-right [data-browser-tab="properties"]').click();
    });

    // ---- clashes, review, BCF ----------------------------------------------------------

    let bcfPath;
    let topics = [];
    step('MEP put back, the clash matrix finds MEP too close to the architecture', async () => {
      await showLocation(page, MEP_NAME);
      await page.locator('[data-placement] [data-action="reset"]').click();
      await page.waitForFunction(
        (want) => {
          const b = window.__quovixModelBounds();
          return b && b.max.every((v, i) => Math.abs(v - want.max[i]) < 1e-3);
        },
        sceneBefore,
        { timeout: 10_000 },
      );
      await tool(page, 'fitAll').click();
      await sideTab(page, 'clash').click();
      const names = await page.locator('.clash-section-label').allInnerTexts();
      expect(names.join('|') === 'MEP|Architecture', `sections ${names.join('|')}`);
      await page.locator('.clash-run').click();
      await page
        .locator('.clash-row')
        .first()
        .waitFor({ timeout: 20_000 })
        .catch(async (e) => {
          const text = await page.locator('.clash-panel').innerText();
          throw new Error(`${e.message}\n${text.slice(-300).replace(/\s+/g, ' ')}`);
        });
      const rows = await page.$$eval('.clash-row', (list) =>
        list.map((r) => [
          r.getAttribute('data-clash-id'),
          r.getAttribute('data-status'),
          r.textContent,
        ]),
      );
      console.log(`     ${rows.length} clashes; first ${JSON.stringify(rows[0])}`);
      expect(rows.length > 0, 'no clash between MEP and the architecture');
      await shoot(page, '4a-clashes');
    });

    step('the first clash focused and reviewed: status and a comment, as text', async () => {
      const before = await shoot(page, '4b-before-focus', box);
      await page.locator('.clash-row-focus').first().click();
      await page.waitForFunction(
        () => document.querySelector('.clash-row.selected') !== null,
        null,
        {
          timeout: 5_000,
        },
      );
      await settle(page, 1_200);
      const focused = await shoot(page, '4c-focused', box);
      const share = changedShare(before, focused);
      console.log(`     focus changed ${(share * 100).toFixed(0)} % of the view`);
      expect(share > 0.05, 'focusing the clash did not change the view');
      const review = page.locator('.clash-review');
      await review.waitFor({ timeout: 5_000 });
      await review.locator('.clash-review-status select').selectOption('accepted');
      await review.locator('.clash-review-author-input').fill('Coordinator');
      await review.locator('.clash-review-text-input').fill(REVIEW_TEXT);
      await review.locator('.clash-review-form button[type="submit"]').click();
      await review.locator('.clash-review-comment').first().waitFor({ timeout: 5_000 });
      const said = await review.locator('.clash-review-text').first().innerText();
      expect(said === REVIEW_TEXT, `the comment reads ${said}`);
      expect(
        (await review.locator('.clash-review-text b').count()) === 0,
        'the comment became markup',
      );
      await shoot(page, '4d-reviewed');
    });

    step('the clashes exported as BCF: the archive passes xmllint against BCF 2.1', async () => {
      const [download] = await Promise.all([
        page.waitForEvent('download', { timeout: 60_000 }),
        page.locator('.clash-export-bcf').click(),
      ]);
      const saved = await saveDownload(download);
      bcfPath = saved.path;
      const dir = mkdtempSync(join(tmpdir(), 'quovix-day-bcf-'));
      try {
        const r = spawnSync('unzip', ['-q', bcfPath, '-d', dir], { encoding: 'utf8' });
        expect(r.status === 0, `unzip: ${r.stderr}`);
        const list = spawnSync('find', [dir, '-type', 'f'], { encoding: 'utf8' })
          .stdout.trim()
          .split('\n');
        const markups = list.filter((f) => f.endsWith('/markup.bcf'));
        const views = list.filter((f) => f.endsWith('.bcfv'));
        console.log(
          `     ${markups.length} topics, ${views.length} viewpoints, ${list.length} files`,
        );
        expect(markups.length > 0, 'the archive holds no topic');
        expect(
          views.length >= markups.length,
          `${views.length} viewpoints for ${markups.length} topics`,
        );
        xmllint(join(dir, 'bcf.version'), 'version.xsd');
        for (const f of markups) xmllint(f, 'markup.xsd');
        for (const f of views) xmllint(f, 'visinfo.xsd');
        const project = list.find((f) => f.endsWith('project.bcfp'));
        if (project) xmllint(project, 'project.xsd');
        topics = markups
          .map((f) => /<Title>([^<]*)<\/Title>/.exec(readFileSync(f, 'utf8'))?.[1] ?? '')
          .sort();
        const accepted = markups.some((f) =>
          readFileSync(f, 'utf8').includes(
            ': accepted — Duct through the wall: &lt;b&gt;core&lt;/b&gt; a sleeve &amp; recheck',
          ),
        );
        expect(accepted, 'the review (status and comment, escaped) is not in the archive');
      } finally {
        rmSync(dir, { recursive: true, force: true });
      }
    });

    step('the BCF imported into a fresh page: the same topics, with their viewpoints', async () => {
      await freshPage();
      await dropBoth(page);
      await sideTab(page, 'bcf').click();
      const [chooser] = await Promise.all([
        page.waitForEvent('filechooser', { timeout: 10_000 }),
        page.locator('.bcf-import').click(),
      ]);
      await chooser.setFiles(bcfPath);
      await page.locator('.bcf-view').first().waitFor({ timeout: 30_000 });
      const titles = (await page.locator('.bcf-view-title').allInnerTexts()).map((x) => x.trim());
      const shown = [...titles].sort();
      console.log(`     imported ${titles.length} topics: ${titles.slice(0, 3).join(' | ')}`);
      expect(JSON.stringify(shown) === JSON.stringify(topics), `topics ${shown} vs ${topics}`);
      // Every topic carries its viewpoint: "Go to" on the first moves the camera to it.
      const gotos = await page.locator('.bcf-view .bcf-goto').count();
      expect(gotos === topics.length, `${gotos} viewpoints to go to for ${topics.length} topics`);
      await tool(page, 'fitAll').click();
      await settle(page);
      const fitted = await page.evaluate(() => window.__q13GetCameraPose?.());
      await page.locator('.bcf-goto').first().click();
      await settle(page, 1_200);
      const there = await page.evaluate(() => window.__q13GetCameraPose?.());
      console.log(`     camera ${JSON.stringify(fitted)} -> ${JSON.stringify(there)}`);
      expect(
        JSON.stringify(fitted) !== JSON.stringify(there),
        'Go to left the camera where it was',
      );
      await shoot(page, '4e-bcf-imported');
      // The viewpoint shows only its clash's two elements; the coordinator shows the rest again.
      const shownThere = await visibility(page);
      console.log(`     the viewpoint isolates ${JSON.stringify(shownThere.isolated)}`);
      await tool(page, 'showAll').click();
      await tool(page, 'fitAll').click();
      await settle(page);
    });

    // ---- edits with undo, deletion, exports ------------------------------------------

    const props = () => page.locator('[data-browser-panel="properties"]');
    /** Finds an element by name or GlobalId in the tree's search and selects it. */
    async function pick(text) {
      await sideTab(page, 'tree').click();
      const search = tree(page).locator('.tree-search');
      await search.fill(text);
      const row = tree(page)
        .locator('.tree-row')
        .filter({ hasNot: page.locator('[data-node-id^="file-"]') })
        .last();
      await row.waitFor({ timeout: 5_000 });
      await row.click();
      await page.waitForFunction(() => window.__quovixVisibility().selected.length === 1, null, {
        timeout: 5_000,
      });
      await search.blur();
    }
    const panelHas = (text, present = true) =>
      page.waitForFunction(
        ([want, on]) =>
          (document.querySelector('[data-browser-panel="properties"]')?.textContent ?? '').includes(
            want,
          ) === on,
        [text, present],
        { timeout: 5_000 },
      );

    step("a door's name and a wall's property edited; undo and redo", async () => {
      await pick('FFC-T21');
      await props().locator('[data-action="edit"]').click();
      const name = props().locator('input[data-attribute="Name"]');
      await name.fill(DOOR_NEW);
      await name.press('Enter');
      await name.blur();
      await props().locator('[data-action="keep"]').click();
      await panelHas(DOOR_NEW);
      expect((await props().locator('i').count()) === 0, 'the new name became markup');
      await page.keyboard.press('Control+z');
      await panelHas(DOOR_NEW, false);
      await page.keyboard.press('Control+y');
      await panelHas(DOOR_NEW);
      await shoot(page, '5a-door-renamed');
      await pick(WALL_GID);
      await props().locator('[data-action="edit"]').click();
      const value = props().locator('input[data-field="Allplan Attributes Object_name"]');
      await value.fill(WALL_VALUE);
      await value.press('Enter');
      await value.blur();
      await props().locator('[data-action="keep"]').click();
      await panelHas(WALL_VALUE);
      await page.keyboard.press('Control+z');
      await panelHas(WALL_VALUE, false);
      await page.keyboard.press('Control+y');
      await panelHas(WALL_VALUE);
      await shoot(page, '5b-wall-property');
    });

    step('the window deleted after the confirmation', async () => {
      await pick(WINDOW_NAME);
      await page.keyboard.press('Delete');
      const dialog = page.locator('[data-viewer-delete]');
      await dialog.waitFor({ timeout: 5_000 });
      const text = await dialog.innerText();
      await shoot(page, '5c-delete-confirmation');
      console.log(
        `     ${text.replace(/\s+/g, ' ')}; selected ${JSON.stringify((await visibility(page)).selected)}`,
      );
      expect(text.includes('Delete from the model?'), `the confirmation says ${text}`);
      await dialog.locator('[data-confirm-delete]').click();
      await page.waitForFunction(() => window.__quovixVisibility().selected.length === 0, null, {
        timeout: 5_000,
      });
      await sideTab(page, 'tree').click();
      await tree(page).locator('.tree-search').fill(WINDOW_NAME);
      await page.waitForTimeout(500);
      const left = await tree(page).locator('.tree-label', { hasText: WINDOW_NAME }).count();
      expect(left === 0, `the tree still shows ${WINDOW_NAME}`);
      await tree(page).locator('.tree-search').fill('');
    });

    let edited;
    step('the edited model exported as IFC: web-ifc reads the edits', async () => {
      const panel = page.locator('[data-export-panel]');
      await page.locator('[data-top-export]').click();
      await panel.waitFor({ timeout: 5_000 });
      await panel
        .locator('[data-export-scope]')
        .selectOption('single')
        .catch(() => undefined);
      await panel.locator('[data-export-model]').selectOption({ label: ARCH_NAME });
      // Nothing is hidden now, so the panel exports the whole model.
      expect(
        !(await panel.locator('[data-export-visible]').isChecked()),
        '"Visible elements only" is on',
      );
      const { bytes } = await exportAs(page, 'ifc');
      edited = bytes;
      const got = await readByWebIfc(bytes);
      console.log(`     web-ifc: ${JSON.stringify(got)}`);
      expect(got.doors.length === 1 && got.doors[0] === DOOR_NEW, `doors ${got.doors}`);
      expect(got.windows === 0, `${got.windows} window(s) left`);
      expect(got.values.filter((v) => v === WALL_VALUE).length === 1, `values ${got.values}`);
      await shoot(page, '5d-exported');
    });

    let ifc4;
    step('converted to IFC4: web-ifc reads the new schema with the edits', async () => {
      const panel = page.locator('[data-export-panel]');
      await panel.locator('[data-export-schema]').selectOption('IFC4');
      const { bytes } = await exportAs(page, 'ifc');
      ifc4 = bytes;
      const got = await readByWebIfc(bytes);
      console.log(`     IFC4: doors ${JSON.stringify(got.doors)}, ${got.windows} windows`);
      expect(got.schema === 'IFC4', `web-ifc reads ${got.schema}`);
      expect(got.doors[0] === DOOR_NEW && got.windows === 0, `IFC4: ${JSON.stringify(got.doors)}`);
      expect(got.values.includes(WALL_VALUE), 'the IFC4 file lost the wall property');
    });

    step(
      'the IFC4 file reopened in a fresh page, converted to IFC2X3: the edits stay',
      async () => {
        await freshPage();
        await dropFiles(page, [['Architectural-IFC4.ifc', ifc4]]);
        await ready(page);
        await pick('D-01');
        await panelHas(DOOR_NEW);
        await sideTab(page, 'tree').click();
        await tree(page).locator('.tree-search').fill(WINDOW_NAME);
        await page.waitForTimeout(500);
        const left = await tree(page).locator('.tree-label', { hasText: WINDOW_NAME }).count();
        expect(left === 0, `the reopened file shows ${WINDOW_NAME}`);
        await tree(page).locator('.tree-search').fill('');
        await shoot(page, '5e-ifc4-reopened');
        await page.locator('[data-top-export]').click();
        const panel = page.locator('[data-export-panel]');
        await panel.waitFor({ timeout: 5_000 });
        // The panel fills its options in from the open model just after it shows: the choice
        // is made once the source's schema stands there.
        await page.waitForFunction(
          () =>
            document.querySelector('[data-export-panel] [data-export-schema]')?.value === 'IFC4',
          null,
          { timeout: 10_000 },
        );
        await page.waitForTimeout(300);
        await panel.locator('[data-export-schema]').selectOption('IFC2X3');
        await panel.locator('[data-export-schema-note]').waitFor({ timeout: 5_000 });
        const note = await panel.locator('[data-export-schema-note]').innerText();
        expect(note.startsWith('IFC4 → IFC2X3'), `the schema note reads ${note}`);
        const { bytes } = await exportAs(page, 'ifc');
        const got = await readByWebIfc(bytes);
        console.log(`     IFC2X3: doors ${JSON.stringify(got.doors)}, ${got.windows} windows`);
        expect(got.schema === 'IFC2X3', `web-ifc reads ${got.schema}`);
        expect(
          got.doors[0] === DOOR_NEW && got.windows === 0,
          `IFC2X3: ${JSON.stringify(got.doors)}`,
        );
        expect(got.values.includes(WALL_VALUE), 'the IFC2X3 file lost the wall property');
        await shoot(page, '5f-ifc2x3-exported');
      },
    );

    step('a GLB export: gltf-validator reports no error', async () => {
      const { bytes } = await exportAs(page, 'glb');
      const { default: validator } = await import('gltf-validator');
      const report = await validator.validateBytes(new Uint8Array(bytes));
      console.log(
        `     gltf-validator: ${report.issues.numErrors} errors, ${report.issues.numWarnings} warnings`,
      );
      expect(report.issues.numErrors === 0, JSON.stringify(report.issues.messages.slice(0, 5)));
    });

    // ---- a laser scan beside the models ------------------------------------------------

    step('simple.laz dropped beside the models: its 1,065 points are drawn', async () => {
      if (!existsSync(LAZ)) {
        console.log(`     no ${LAZ}: the scan is not opened`);
        return;
      }
      const c = await page.locator('.ifc-canvas').boundingBox();
      // MEP comes back beside the edited architecture, with the scan.
      const transfer = await page.evaluateHandle(
        (list) => {
          const t = new DataTransfer();
          for (const { name, b64 } of list) {
            const data = Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0));
            t.items.add(new File([data], name, { type: 'application/octet-stream' }));
          }
          return t;
        },
        [
          { name: MEP_NAME, b64: readFileSync(MEP).toString('base64') },
          { name: 'simple.laz', b64: readFileSync(LAZ).toString('base64') },
        ],
      );
      // The right half of the canvas adds to the open models.
      const at = { clientX: c.x + c.width * 0.75, clientY: c.y + c.height / 2 };
      for (const type of ['dragenter', 'dragover', 'drop'])
        await page.dispatchEvent('.ifc-canvas', type, { dataTransfer: transfer, ...at });
      await page.locator('[data-status-points]').waitFor({ timeout: LOAD_TIMEOUT });
      // The title counts the models beside the first one: MEP and the scan.
      await page.waitForFunction(
        () => /\+2$/.test(document.querySelector('[data-top-file-name]')?.textContent ?? ''),
        null,
        { timeout: LOAD_TIMEOUT },
      );
      await ready(page);
      const shown = await page.locator('[data-status-points]').innerText();
      const title = await page.locator('[data-top-file-name]').innerText();
      console.log(`     status: ${shown}; title "${title}"`);
      expect(shown === '1,065 points', `status bar: ${shown}`);
      await page.locator('[data-top-export]').click();
      await tool(page, 'fitAll').click();
      await settle(page);
      await shoot(page, '7a-scan-beside');
      // The scan lies kilometres from the building (its own georeference): shown alone, its
      // points fill the view, and a pick on one names the scan as a point.
      await sideTab(page, 'tree').click();
      // The scan is a model of its own in the tree: its row, with the files collapsed, isolates it.
      await tree(page).locator('[data-action="collapse-files"]').click();
      const row = tree(page).locator('[data-node-id^="file-"]', { hasText: 'simple.laz' }).first();
      await row.hover();
      await row.locator('[data-action="isolate-model"]').click();
      await tool(page, 'fitAll').click();
      await settle(page, 900);
      const clip = await sceneClip(page);
      const png = await shoot(page, '7b-scan-alone', clip);
      const points = [];
      for (let y = 0; y < png.height; y++)
        for (let x = 0; x < png.width; x++) if (!isBackground(rgb(png, x, y))) points.push([x, y]);
      console.log(`     ${points.length} pixels show points`);
      expect(points.length > 0, 'the isolated scan draws nothing');
      const canvas = await page.locator('.ifc-canvas').boundingBox();
      // The sprites are a few pixels wide: each covered pixel is tried with its near neighbours.
      let hit = null;
      const near = [];
      for (let dy = -3; dy <= 3; dy++) for (let dx = -3; dx <= 3; dx++) near.push([dx, dy]);
      near.sort((u, v) => Math.hypot(...u) - Math.hypot(...v));
      search: for (const [x, y] of points.slice(0, 12))
        for (const [dx, dy] of near) {
          hit = await page.evaluate(
            ([px, py]) => window.__quovixPoints.pick(px, py),
            [clip.x + x + dx - canvas.x, clip.y + y + dy - canvas.y],
          );
          if (hit?.kind === 'point') break search;
        }
      console.log(`     pick: ${JSON.stringify(hit)}`);
      expect(hit?.kind === 'point', `a pick on the scan gives ${JSON.stringify(hit)}`);
      await tool(page, 'showAll').click();
    });

    await runSteps({ check, fail }, steps, {
      failed: () => shoot(page, 'failed'),
      ran: (name, ms) => console.log(`     (${(ms / 1000).toFixed(1)} s)`),
    });
    await check('the fresh pages reported no error', async () => {
      expect(extraProblems.length === 0, extraProblems.join('\n'));
    });
    console.log(`     the day took ${((Date.now() - t0) / 1000).toFixed(0)} s`);
  },
);

// What a coordinator reads in the panels in the first hour, in the browser build in Debian's
// Chromium: IfcOpenHouse and the Mini Project dropped into the page, their model trees (names
// whole where the panel has room for them, row buttons inside the panel), the Mini Project
// plate's properties (the type's name on one line, measured values in SI units), the view cube
// whole and uncovered in the viewport however the camera turns, and the native layout's side
// rails (an icon and a tooltip on every button). Each check leaves a screenshot.
//
// Usage: node e2e/first_hour_panels.mjs
//   QUOVIX_SAMPLE_MODELS  folder of the sample models (default ../../shared/ifc/real-models)
//   QUOVIX_E2E_OUT        where screenshots go (default /tmp)
// Exits 77 (skipped) without Chromium, the sample models, the engine module in the build, or
// when the browser gives no WebGPU.

import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, modelsDir } from './browser.mjs';
import { dropFile, openPage, sampleSession, shooter, waitReady } from './session.mjs';

const HOUSE = 'IfcOpenHouse_IFC4.ifc';
const MINI = 'ISSUE_021_Mini Project.ifc';
// The Mini Project's plate #80: type PLAAT, and a Tekla property set in millimetres and kilograms.
const PLATE = { id: 80, name: 'PLAAT', type: 'PLAAT' };
const PLATE_VALUES = [
  ['Tekla Quantity', 'Height', '0.1 m'],
  ['Tekla Quantity', 'Width', '0.01 m'],
  ['Tekla Quantity', 'Weight', '0.4 kg'],
  ['Tekla Quantity', 'Area per tons', '33.5 m²'],
];
// Wide enough for the deepest default row's name, class, elevation, count and buttons.
const WIDE_PANEL = 480;
const LOAD_TIMEOUT = 120_000;

const shoot = shooter('first-hour-panels');

const boxOf = (page, selector) => page.locator(selector).first().boundingBox();

/** Drops one sample model on the canvas, as a user's drag and drop does, and waits for it. */
async function dropModel(page, name) {
  await dropFile(page, name, readFileSync(join(modelsDir, name)));
  await waitReady(page, LOAD_TIMEOUT);
  await page.waitForFunction(
    (file) => document.querySelector('[data-top-file-name]')?.textContent === file,
    name,
    { timeout: LOAD_TIMEOUT },
  );
  await page.waitForSelector('[data-browser-panel="tree"] .tree-row');
  await page.waitForTimeout(300);
}

// ---- the model tree ------------------------------------------------------------------------

/**
 * Every rendered row of the tree panel: its name, how much of the name is cut, the widths its
 * class and elevation get, and whether its row and buttons lie inside the panel's visible box.
 */
function treeRows(page) {
  return page.evaluate(() => {
    const aside = document.querySelector('[data-browser-panel="tree"]');
    const scroll = aside.querySelector('.tree-scroll');
    const area = scroll.getBoundingClientRect();
    // The panel's inside: the scroll area less its vertical scroll bar.
    const inside = { left: area.left, right: area.left + scroll.clientWidth };
    return [...aside.querySelectorAll('.tree-row')].map((row) => {
      const label = row.querySelector('.tree-label');
      // A class or elevation that does not fit wraps below the row's one visible line.
      const meta = row.querySelector('.tree-meta')?.getBoundingClientRect();
      const part = (sel) => {
        const el = row.querySelector(sel);
        if (!el) return null;
        const r = el.getBoundingClientRect();
        const seen =
          r.top < meta.bottom - 1 ? Math.min(r.right, meta.right) - Math.max(r.left, meta.left) : 0;
        return { shown: Math.max(0, seen), width: r.width };
      };
      const buttons = [...row.querySelectorAll('.tree-row-button')]
        .map((b) => b.getBoundingClientRect())
        .filter((r) => r.width > 0)
        .map((r) => ({ left: r.left, right: r.right }));
      const r = row.getBoundingClientRect();
      return {
        id: row.dataset.nodeId,
        name: label.textContent,
        cut: label.scrollWidth - label.clientWidth,
        cls: part('.tree-class'),
        elev: part('.tree-elev'),
        row: { left: r.left, right: r.right },
        buttons,
        inside,
      };
    });
  });
}

const describeRow = (r) =>
  `${r.id} "${r.name}" (name cut by ${r.cut} px, class ${JSON.stringify(r.cls)}, ` +
  `elevation ${JSON.stringify(r.elev)})`;

// A name may be cut only when its class and elevation have given up all their room first.
function namesFirst(rows) {
  const wrong = rows.filter(
    (r) => r.cut > 0 && ((r.cls && r.cls.shown >= 1) || (r.elev && r.elev.shown >= 1)),
  );
  expect(
    wrong.length === 0,
    `names cut while class or elevation shows:\n${wrong.map(describeRow).join('\n')}`,
  );
}

// A class or an elevation is shown whole or not at all.
function partsWhole(rows) {
  const cut = rows.filter((r) =>
    [r.cls, r.elev].some((p) => p && p.shown >= 1 && p.shown < p.width - 0.5),
  );
  expect(
    cut.length === 0,
    `a class or elevation shown in part:\n${cut.map(describeRow).join('\n')}`,
  );
}

function buttonsInside(rows) {
  const out = rows.filter(
    (r) =>
      r.row.right > r.inside.right + 0.5 ||
      r.buttons.some((b) => b.left < r.inside.left - 0.5 || b.right > r.inside.right + 0.5),
  );
  expect(
    out.length === 0,
    `rows or their buttons beyond the panel's edge:\n${out.map((r) => `${r.id} ${JSON.stringify(r)}`).join('\n')}`,
  );
}

/** Hovers every rendered row with buttons (they show on hover) and checks them. */
async function checkRowButtons(page, label) {
  const ids = (await treeRows(page)).map((r) => r.id);
  let withButtons = 0;
  for (const id of ids) {
    await page.locator(`[data-browser-panel="tree"] .tree-row[data-node-id="${id}"]`).hover();
    const row = (await treeRows(page)).find((r) => r.id === id);
    if (!row) continue;
    if (row.buttons.length > 0) withButtons++;
    buttonsInside([row]);
    namesFirst([row]);
    partsWhole([row]);
  }
  expect(withButtons > 0, `${label}: no row showed its buttons on hover`);
  return withButtons;
}

async function setTreeWidth(page, width) {
  await page.evaluate((w) => {
    const aside = document.querySelector('[data-browser-panel="tree"]');
    if (w === null) aside.style.removeProperty('width');
    else aside.style.width = `${w}px`;
  }, width);
  await page.waitForTimeout(200);
}

async function checkTree(page, label, shotName) {
  // At the panel's own width: names before classes and elevations, buttons inside.
  const rows = await treeRows(page);
  expect(rows.length >= 4, `${label}: only ${rows.length} tree rows`);
  namesFirst(rows);
  partsWhole(rows);
  buttonsInside(rows);
  const hovered = await checkRowButtons(page, label);
  console.log(`     ${rows.length} rows, ${hovered} with buttons, at the panel's width`);
  await page.mouse.move(640, 790);
  await shoot(page, `${shotName}-tree`, await boxOf(page, '[data-browser-panel="tree"]'));
  // Wide enough: no name is cut, not even with a row's buttons showing.
  await setTreeWidth(page, WIDE_PANEL);
  const wide = await treeRows(page);
  const cut = wide.filter((r) => r.cut > 0);
  expect(
    cut.length === 0,
    `${label} at ${WIDE_PANEL} px, names cut:\n${cut.map(describeRow).join('\n')}`,
  );
  for (const r of wide) {
    await page.locator(`[data-browser-panel="tree"] .tree-row[data-node-id="${r.id}"]`).hover();
    const now = (await treeRows(page)).find((x) => x.id === r.id);
    expect(
      now && now.cut === 0,
      `${label} at ${WIDE_PANEL} px, hovered: ${now && describeRow(now)}`,
    );
    buttonsInside([now]);
  }
  await shoot(page, `${shotName}-tree-wide`, await boxOf(page, '[data-browser-panel="tree"]'));
  await setTreeWidth(page, null);
}

// ---- the view cube -------------------------------------------------------------------------

/** The cube's drawn box (the union of its faces) and what the pointer meets across it. */
function cubeState(page) {
  return page.evaluate(() => {
    const faces = [...document.querySelectorAll('.orientation-cube-face')];
    const rects = faces.map((f) => f.getBoundingClientRect());
    const box = {
      left: Math.min(...rects.map((r) => r.left)),
      top: Math.min(...rects.map((r) => r.top)),
      right: Math.max(...rects.map((r) => r.right)),
      bottom: Math.max(...rects.map((r) => r.bottom)),
    };
    const v = document.querySelector('[data-viewer-area]').getBoundingClientRect();
    const viewport = { left: v.left, top: v.top, right: v.right, bottom: v.bottom };
    // From the middle halfway out to each side and corner of the drawn box: inside the cube's
    // outline, so a face must be what the pointer meets there.
    const cx = (box.left + box.right) / 2;
    const cy = (box.top + box.bottom) / 2;
    const hw = (box.right - box.left) / 4;
    const hh = (box.bottom - box.top) / 4;
    const points = [
      [0, 0],
      [-1, 0],
      [1, 0],
      [0, -1],
      [0, 1],
      [-0.7, -0.7],
      [0.7, -0.7],
      [-0.7, 0.7],
      [0.7, 0.7],
    ].map(([dx, dy]) => [cx + dx * hw, cy + dy * hh]);
    const misses = points
      .map(([x, y]) => {
        const hit = document.elementFromPoint(x, y);
        return hit?.closest('.orientation-cube-face')
          ? null
          : `(${x.toFixed(0)}, ${y.toFixed(0)}): ${hit ? hit.tagName + '.' + hit.className : 'nothing'}`;
      })
      .filter((m) => m !== null);
    return { box, viewport, misses };
  });
}

function cubeWhole(state, when) {
  const { box, viewport } = state;
  const inside =
    box.left >= viewport.left + 1 &&
    box.top >= viewport.top + 1 &&
    box.right <= viewport.right - 1 &&
    box.bottom <= viewport.bottom - 1;
  expect(
    inside,
    `${when}: the cube ${JSON.stringify(box)} is not inside the viewport ${JSON.stringify(viewport)}`,
  );
  expect(state.misses.length === 0, `${when}: the cube is covered at ${state.misses.join('; ')}`);
}

async function checkCube(page) {
  const canvas = await boxOf(page, '.ifc-canvas');
  const cube = await boxOf(page, '.orientation-cube');
  cubeWhole(await cubeState(page), 'as loaded');
  await shoot(page, 'cube-loaded', {
    x: cube.x - 40,
    y: Math.max(0, cube.y - 20),
    width: cube.width + 80,
    height: cube.height + 40,
  });
  // Orbits that put a corner of the cube toward the viewer, where it reaches furthest out.
  const cx = canvas.x + canvas.width / 2;
  const cy = canvas.y + canvas.height / 2;
  let n = 0;
  for (const [dx, dy] of [
    [140, 0],
    [0, 90],
    [-260, -60],
    [90, -140],
  ]) {
    await page.mouse.move(cx, cy);
    await page.mouse.down();
    await page.mouse.move(cx + dx, cy + dy, { steps: 6 });
    await page.mouse.up();
    await page.mouse.move(canvas.x + 4, canvas.y + canvas.height - 4);
    await page.waitForTimeout(250);
    n++;
    cubeWhole(await cubeState(page), `after orbit ${n} (${dx}, ${dy})`);
  }
  await shoot(page, 'cube-turned', {
    x: cube.x - 40,
    y: Math.max(0, cube.y - 20),
    width: cube.width + 80,
    height: cube.height + 40,
  });
  // A face still takes the click: the front view.
  await page.locator('.orientation-cube-face.is-front').click();
  await page.waitForTimeout(300);
  cubeWhole(await cubeState(page), 'in the front view');
}

// ---- the properties ------------------------------------------------------------------------

async function selectById(page, id) {
  const search = page
    .locator('[data-browser-panel="tree"] input[type="search"], [data-browser-panel="tree"] input')
    .first();
  await search.fill(`#${id}`);
  await search.press('Enter');
  await page.waitForFunction(
    (want) =>
      document.querySelector('[data-browser-panel="properties"] [data-element]') !== null &&
      document.querySelector('[data-browser-panel="properties"] .prop-title')?.textContent === want,
    PLATE.name,
    { timeout: 10_000 },
  );
  await search.fill('');
  await page.waitForTimeout(300);
}

function typeRow(page) {
  return page.evaluate(() => {
    const row = document.querySelector('[data-browser-panel="properties"] .prop-row.prop-type');
    if (!row) return null;
    const value = row.querySelector('.prop-value');
    const link = row.querySelector('.prop-link-button');
    const range = document.createRange();
    range.selectNodeContents(value);
    const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
    const v = value.getBoundingClientRect();
    const key = row.querySelector('.prop-key').getBoundingClientRect();
    return {
      text: value.textContent,
      lines,
      height: v.height,
      keyHeight: key.height,
      cut: value.scrollWidth - value.clientWidth,
      linkTitle: link?.getAttribute('title') ?? null,
      linkBelow: link ? link.getBoundingClientRect().top >= v.bottom - 1 : false,
    };
  });
}

function propertyText(page, set, name) {
  return page.evaluate(
    ([s, n]) => {
      const section = [
        ...document.querySelectorAll('[data-browser-panel="properties"] .prop-section'),
      ].find((el) => el.dataset.section === `pset:${s}`);
      const row = [...(section?.querySelectorAll('.prop-row') ?? [])].find(
        (r) => r.querySelector('.prop-key')?.textContent === n,
      );
      return row?.querySelector('.prop-value')?.textContent ?? null;
    },
    [set, name],
  );
}

await sampleSession(
  { models: [HOUSE, MINI] },
  async ({ page, check }) => {
    let houseLoaded = false;
    await check(
      `${HOUSE}: tree names come before classes and elevations, buttons inside`,
      async () => {
        await dropModel(page, HOUSE);
        houseLoaded = true;
        await checkTree(page, HOUSE, 'house');
        // Not hovered, the house's deepest row has room for its whole name at the panel's width.
        await page.mouse.move(640, 790);
        const storey = (await treeRows(page)).find((r) => r.name === 'Building Storey');
        expect(storey && storey.cut === 0, `the storey row: ${storey && describeRow(storey)}`);
      },
    );

    await check(`${HOUSE}: the view cube is whole and uncovered in the viewport`, async () => {
      expect(houseLoaded, 'the house did not load');
      await checkCube(page);
    });

    let miniLoaded = false;
    await check(
      `${MINI}: tree names come before classes and elevations, buttons inside`,
      async () => {
        await dropModel(page, MINI);
        miniLoaded = true;
        await checkTree(page, MINI, 'mini');
      },
    );

    await check(
      `${MINI}: the plate's type name is whole on one line, values carry units`,
      async () => {
        expect(miniLoaded, 'the Mini Project did not load');
        await selectById(page, PLATE.id);
        const type = await typeRow(page);
        console.log(`     type row: ${JSON.stringify(type)}`);
        expect(type, 'no type row');
        expect(type.text === PLATE.type, `the type reads ${JSON.stringify(type.text)}`);
        expect(type.lines === 1 && type.cut <= 0, `the type name takes ${type.lines} lines`);
        expect(type.height <= type.keyHeight * 1.5, `the type name is ${type.height} px high`);
        expect(
          type.linkTitle === 'Open the type — show and edit its own properties',
          `the link's title: ${type.linkTitle}`,
        );
        const wrong = [];
        for (const [set, name, want] of PLATE_VALUES) {
          const got = await propertyText(page, set, name);
          if (got !== want) wrong.push(`${set} / ${name}: ${JSON.stringify(got)}, not ${want}`);
        }
        expect(wrong.length === 0, wrong.join('\n'));
        await page.mouse.move(640, 790);
        await shoot(
          page,
          'mini-properties',
          await boxOf(page, '[data-browser-panel="properties"]'),
        );
        await shoot(page, 'mini-window');
      },
    );
  },
  {
    after: async ({ browser, server, check }) => {
      // The native layout's side pages, as the desktop shows them around its viewport.
      for (const side of ['left', 'right']) {
        await check(`the ${side} rail: every button has an icon and a tooltip`, async () => {
          const rail = await openPage(browser, server.url(`/?panel=${side}`), { gpu: false });
          // The rail shows the tools the user put on it: every tool, for this check.
          await rail.page.evaluate((s) => {
            const all = [
              ...['tree', 'filter', 'structure', 'labels', 'clash', 'ai', 'associate'],
              ...['color', 'ids', 'bcf', 'tables', 'compare', 'georef', 'bsdd', 'gdrive'],
              'properties',
            ];
            const order = { left: [], right: [] };
            order[s] = all;
            localStorage.setItem('ifcviewer.dock.order', JSON.stringify(order));
          }, side);
          await rail.page.reload({ waitUntil: 'load' });
          await rail.page.waitForSelector('.native-rail-button');
          const buttons = await rail.page.evaluate(() =>
            [...document.querySelectorAll('.native-rail-button')].map((b) => {
              const svg = b.querySelector('svg');
              const r = svg?.getBoundingClientRect();
              return {
                id: b.dataset.panelId,
                title: b.title,
                text: b.textContent.trim(),
                icon: svg ? svg.innerHTML : null,
                size: r ? [r.width, r.height] : null,
              };
            }),
          );
          expect(buttons.length >= 10, `only ${buttons.length} rail buttons`);
          const bad = buttons.filter(
            (b) =>
              !b.icon || !b.size || b.size[0] < 12 || b.size[1] < 12 || !b.title || b.text !== '',
          );
          expect(bad.length === 0, `buttons without an icon or tooltip: ${JSON.stringify(bad)}`);
          const icons = new Set(buttons.map((b) => b.icon));
          expect(icons.size === buttons.length, 'two rail buttons share an icon');
          const titles = new Set(buttons.map((b) => b.title));
          expect(titles.size === buttons.length, 'two rail buttons share a tooltip');
          await shoot(rail.page, `rail-${side}`, await boxOf(rail.page, '.native-rail'));
          expect(rail.problems.length === 0, rail.problems.join('\n'));
          await rail.context.close();
        });
      }
    },
  },
);

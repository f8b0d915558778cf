// The properties panel's editing tools in the browser build (Debian's Chromium, WebGPU on
// SwiftShader), on the repository's small properties fixture: a wall's file document and its
// approval become editable drafts, a material is reassigned, two walls combine into an assembly
// that then explodes, a post moves up out of its frame, and each of these undoes with Ctrl+Z.
// Last, Delete takes a wall out of the drawn scene, Ctrl+Z brings it back and Ctrl+Y removes it
// again. Elements are chosen in the model tree, as a user finds them by name. Leaves screenshots.
//
// Usage: node e2e/first_hour_properties.mjs
//   QUOVIX_E2E_OUT        where screenshots go (default /tmp)
// Exits 77 (skipped) without Chromium, the engine module in the build, or a WebGPU canvas.

import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect } from './browser.mjs';
import { dropFile, runSteps, sampleSession, shooter, waitReady } from './session.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const NAME = 'properties-tools.ifc';
const FIXTURE = join(here, '..', '..', 'testdata', NAME);
const LOAD_TIMEOUT = 90_000;
const shoot = shooter('first-hour-properties');

const panel = (page) => page.locator('[data-browser-panel="properties"]');
const panelText = (page) => panel(page).innerText();
const button = (page, name) => panel(page).getByRole('button', { name });

await sampleSession({ models: [] }, async ({ page, check, fail }) => {
  const until = (fn, arg, timeout = 5_000) =>
    page.waitForFunction(fn, arg, { timeout, polling: 20 });
  const panelHas = (text, timeout) =>
    until(
      (want) =>
        document.querySelector('[data-browser-panel="properties"]')?.textContent?.includes(want),
      text,
      timeout,
    );
  const panelLacks = (text) =>
    until(
      (want) =>
        !document.querySelector('[data-browser-panel="properties"]')?.textContent?.includes(want),
      text,
    );
  const selected = async () => (await page.evaluate(() => window.__quovixVisibility())).selected;

  // Finds an element by name in the tree and clicks its row (with Ctrl to add it).
  async function choose(name, { add = false } = {}) {
    const search = page.locator('[data-browser-panel="tree"] .tree-search');
    await search.fill(name);
    const row = page
      .locator('[data-browser-panel="tree"] .tree-row')
      .filter({ has: page.locator('.tree-label', { hasText: new RegExp(`^${name}$`) }) })
      .first();
    await row.waitFor({ timeout: 5_000 });
    await row.click({ modifiers: add ? ['Control'] : [] });
    if (!add) await panelHas(name);
  }
  const tab = (id) => panel(page).locator(`[data-tab="${id}"]`).click();
  // What the "Part of" row names, '' without one.
  const partOf = (want) =>
    until(
      (name) => (document.querySelector('.prop-part-of')?.textContent ?? '').includes(name),
      want,
    );
  const notPartOf = (name) =>
    until((n) => !(document.querySelector('.prop-part-of')?.textContent ?? '').includes(n), name);
  const undo = () => page.keyboard.press('Control+z');
  const redo = () => page.keyboard.press('Control+y');
  const editMode = async () => {
    const edit = panel(page).locator('[data-action="edit"]');
    if ((await edit.count()) > 0) await edit.click();
  };

  const steps = [
    [
      'the fixture opens and a wall chosen in the tree shows its document and approval',
      async () => {
        await dropFile(page, NAME, readFileSync(FIXTURE));
        await waitReady(page, LOAD_TIMEOUT);
        await page.waitForSelector('[data-browser-panel="tree"] .tree-row');
        await choose('Wall A');
        await tab('associations');
        await panelHas('Wall A plan');
        await panelHas('Fire approval');
        await shoot(page, '0-wall-a');
      },
    ],
    [
      '"Edit — makes this an editable draft" turns the document and the approval into added links; Ctrl+Z takes each back',
      async () => {
        await editMode();
        const documents = panel(page).locator('[data-document]');
        expect((await documents.count()) === 1, 'the file document is not shown as a card');
        await panel(page).locator('[data-action="promote-document"]').click();
        await until(
          () =>
            document.querySelectorAll('[data-browser-panel="properties"] [data-document]')
              .length === 0,
        );
        expect((await panelText(page)).includes('Wall A plan'), 'the draft lost the document name');
        await shoot(page, '1-document-draft');
        await undo();
        await until(
          () =>
            document.querySelectorAll('[data-browser-panel="properties"] [data-document]')
              .length === 1,
        );
        const approvals = () => panel(page).locator('[data-action="promote-approval"]').count();
        expect((await approvals()) === 1, 'the approval offers no draft');
        await panel(page).locator('[data-action="promote-approval"]').click();
        await until(
          () =>
            document.querySelectorAll(
              '[data-browser-panel="properties"] [data-action="promote-approval"]',
            ).length === 0,
        );
        expect(
          (await panelText(page)).includes('Fire approval'),
          'the draft lost the approval name',
        );
        await undo();
        await until(
          () =>
            document.querySelectorAll(
              '[data-browser-panel="properties"] [data-action="promote-approval"]',
            ).length === 1,
        );
      },
    ],
    [
      'Assign material shows "Reassigned — applies on export"; Ctrl+Z takes it back',
      async () => {
        await tab('material');
        const select = panel(page).locator('.prop-assign-material select');
        await select.waitFor({ timeout: 5_000 });
        await select.selectOption({ label: 'Steel' });
        await panelHas('Reassigned — applies on export');
        await shoot(page, '2-material');
        await undo();
        await panelLacks('Reassigned — applies on export');
      },
    ],
    [
      'two walls combine into an IfcElementAssembly, which explodes again; Ctrl+Z undoes each',
      async () => {
        await tab('properties');
        await choose('Wall A');
        await choose('Wall B', { add: true });
        await until(() => window.__quovixVisibility().selected.length === 2);
        const combine = page.locator('[data-browser-panel="properties"] .prop-combine');
        await combine.waitFor({ timeout: 5_000 });
        await combine.click();
        await panelHas('IfcElementAssembly');
        expect((await selected()).length === 1, 'the new assembly is not the selection');
        await shoot(page, '3a-combined');
        await editMode();
        await button(page, 'Explode the assembly').click();
        await until(() => window.__quovixVisibility().selected.length === 0);
        await choose('Wall A');
        await notPartOf('Assembly');
        await undo(); // the explosion
        await partOf('Assembly');
        await shoot(page, '3b-explosion-undone');
        await undo(); // the combination
        await notPartOf('Assembly');
      },
    ],
    [
      'a post moves up a level out of its frame; Ctrl+Z puts it back',
      async () => {
        await choose('Post 1');
        await partOf('Frame');
        await editMode();
        await button(page, 'Move up a level — out of Frame').click();
        await notPartOf('Frame');
        await shoot(page, '4-moved-up');
        await undo();
        await partOf('Frame');
      },
    ],
    [
      'Delete takes a wall out of the drawn scene, Ctrl+Z brings it back, Ctrl+Y removes it again',
      async () => {
        await choose('Wall B');
        const canvas = await page.locator('.ifc-canvas').boundingBox();
        // The walls' blue (their own colour and the selection's): fewer such pixels once one
        // of the two walls is gone.
        const wallPixels = async (name) => {
          await page.mouse.move(canvas.x + 4, canvas.y + canvas.height - 4);
          await page.waitForTimeout(400);
          const png = await shoot(page, name, canvas);
          let n = 0;
          for (let i = 0; i < png.data.length; i += 4) {
            const [r, g, b] = [png.data[i], png.data[i + 1], png.data[i + 2]];
            if (b > 120 && b > r + 40 && b > g + 15) n++;
          }
          return n;
        };
        // The tree's count of what the search for "Wall B" finds: 0 once it is deleted.
        const found = (n) =>
          until(
            (want) =>
              document
                .querySelector('[data-browser-panel="tree"] [data-tree-count]')
                ?.textContent?.trim() === String(want),
            n,
          );
        await found(1);
        const before = await wallPixels('5a-before');
        await page.locator('[data-browser-panel="tree"] .tree-search').blur();
        await page.keyboard.press('Delete');
        const dialog = page.locator('[data-viewer-delete]');
        await dialog.waitFor({ timeout: 5_000 });
        await dialog.locator('[data-confirm-delete]').click();
        await found(0);
        const gone = await wallPixels('5b-deleted');
        await undo();
        await found(1);
        const back = await wallPixels('5c-undone');
        await redo();
        await found(0);
        const again = await wallPixels('5d-redone');
        console.log(
          `     wall pixels: ${before} selected, ${gone} deleted, ${back} after Ctrl+Z, ${again} after Ctrl+Y`,
        );
        expect(gone < before * 0.85, `deleting left ${gone} of ${before} wall pixels`);
        expect(back > gone * 1.1, `Ctrl+Z shows ${back} wall pixels, deleted ${gone}`);
        expect(again < back * 0.85, `Ctrl+Y shows ${again} wall pixels, after Ctrl+Z ${back}`);
      },
    ],
  ];
  await runSteps({ check, fail }, steps);
});

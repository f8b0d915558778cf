// The export panel in the browser build (Debian's Chromium, WebGPU on SwiftShader) from a file
// the user dropped, with no desktop behind the page: "Wall B" of the repository's properties
// fixture is chosen in the model tree and deleted after the confirmation, then the top bar's
// Export writes an IFC and a GLB as downloads. The IFC keeps "Wall A", leaves "Wall B" out and
// an independent reader (npm web-ifc) finds one IfcWall in it; gltf-validator finds no error in
// the GLB. A second dropped model is then merged with the first in the page's IFC export, and
// the first is written again converted to IFC2X3.
// Leaves screenshots.
//
// Usage: node e2e/web_export.mjs
//   QUOVIX_E2E_OUT        where screenshots and the downloaded files go (default /tmp)
// Exits 77 (skipped) without Chromium, the engine module in the build, or a WebGPU canvas.

import { copyFileSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, outDir } from './browser.mjs';
import { dropFile, runSteps, sampleSession, shooter, waitReady } from './session.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const NAME = 'properties-tools.ifc';
const FIXTURE = join(here, '..', '..', 'testdata', NAME);
const LOAD_TIMEOUT = 90_000;
const EXPORT_TIMEOUT = 60_000;
const shoot = shooter('web-export');
const WALL_A = '0QvxPropTools000000100';
const WALL_B = '0QvxPropTools000000101';
// A second small model, added beside the first for the merged export.
const SECOND = 'native-release.ifc';
const SECOND_WALLS = ['0QvxRelease00000000100', '0QvxRelease00000000101'];

// One IfcWall, read by a reader that is not ours.
async function wallsByWebIfc(bytes) {
  const WebIFC = await import('web-ifc');
  const api = new WebIFC.IfcAPI();
  await api.Init(undefined, true);
  const model = api.OpenModel(new Uint8Array(bytes));
  expect(model >= 0, 'web-ifc could not open the exported file');
  const walls =
    api.GetLineIDsWithType(model, WebIFC.IFCWALL).size() +
    api.GetLineIDsWithType(model, WebIFC.IFCWALLSTANDARDCASE).size();
  const schema = api.GetModelSchema(model);
  const all = api.GetAllLines(model).size();
  api.CloseModel(model);
  return { walls, all, schema };
}

// The GLB's JSON chunk, for the node and mesh counts.
function glbJson(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  expect(view.getUint32(0, true) === 0x46546c67, 'the GLB does not start with "glTF"');
  const length = view.getUint32(12, true);
  return JSON.parse(Buffer.from(bytes.subarray(20, 20 + length)).toString('utf8'));
}

// Drops a file on the right half of the canvas, where a drop adds to the open models.
async function addFile(page, name, bytes) {
  const transfer = await page.evaluateHandle(
    ({ b64, name: file }) => {
      const t = new DataTransfer();
      const data = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      t.items.add(new File([data], file, { type: 'application/octet-stream' }));
      return t;
    },
    { b64: Buffer.from(bytes).toString('base64'), name },
  );
  const box = await page.locator('.ifc-canvas').boundingBox();
  const at = { clientX: box.x + box.width * 0.75, clientY: box.y + box.height / 2 };
  for (const type of ['dragenter', 'dragover', 'drop'])
    await page.dispatchEvent('.ifc-canvas', type, { dataTransfer: transfer, ...at });
}

await sampleSession(
  { models: [], page: { acceptDownloads: true } },
  async ({ page, check, fail }) => {
    const until = (fn, arg, timeout = 5_000) =>
      page.waitForFunction(fn, arg, { timeout, polling: 20 });
    const logs = [];
    page.on('console', (m) => {
      if (m.text().startsWith('[export]') || m.text().startsWith('Export failed'))
        logs.push(m.text());
    });

    // Opens the top bar's Export panel (when closed), presses one of its buttons and gives the
    // download's bytes and suggested name back.
    async function exportAs(kind) {
      const panel = page.locator('[data-export-panel]');
      if (!(await panel.isVisible())) await page.locator('[data-top-export]').click();
      await panel.waitFor({ timeout: 5_000 });
      const [download] = await Promise.all([
        page.waitForEvent('download', { timeout: EXPORT_TIMEOUT }),
        panel.locator(`[data-export="${kind}"]`).click(),
      ]).catch(async (err) => {
        const failure = await page
          .locator('[data-export-failure]')
          .innerText()
          .catch(() => '');
        throw new Error(`no download for ${kind}: ${failure || err.message}\n${logs.join('\n')}`);
      });
      const name = download.suggestedFilename();
      const path = join(outDir, `quovix-web-export-${name}`);
      copyFileSync(await download.path(), path);
      console.log(`     download: ${path}`);
      return { name, bytes: readFileSync(path) };
    }

    let converted = null;
    const steps = [
      [
        'the dropped fixture opens and "Wall B", chosen in the tree, is deleted after the confirmation',
        async () => {
          await dropFile(page, NAME, readFileSync(FIXTURE));
          await waitReady(page, LOAD_TIMEOUT);
          const search = page.locator('[data-browser-panel="tree"] .tree-search');
          await search.fill('Wall B');
          const row = page
            .locator('[data-browser-panel="tree"] .tree-row')
            .filter({ has: page.locator('.tree-label', { hasText: /^Wall B$/ }) })
            .first();
          await row.waitFor({ timeout: 5_000 });
          await row.click();
          const found = (n) =>
            until(
              (want) =>
                document
                  .querySelector('[data-browser-panel="tree"] [data-tree-count]')
                  ?.textContent?.trim() === String(want),
              n,
            );
          await found(1);
          await search.blur();
          await page.keyboard.press('Delete');
          const dialog = page.locator('[data-viewer-delete]');
          await dialog.waitFor({ timeout: 5_000 });
          await dialog.locator('[data-confirm-delete]').click();
          await found(0);
          await search.fill('');
          await shoot(page, '0-deleted');
        },
      ],
      [
        'Export IFC from the top bar downloads a file with "Wall A" and without "Wall B"',
        async () => {
          const { name, bytes } = await exportAs('ifc');
          await shoot(page, '1-ifc-exported');
          expect(name === 'properties-tools.ifc', `the download is named ${name}`);
          const text = bytes.toString('latin1');
          expect(text.startsWith('ISO-10303-21;'), 'the download is no STEP file');
          expect(text.includes("'Wall A'"), 'the export lost "Wall A"');
          expect(!text.includes("'Wall B'"), 'the export still holds the deleted "Wall B"');
          expect(!text.includes('native'), 'the header names a native route');
          const { walls, all } = await wallsByWebIfc(bytes);
          console.log(`     web-ifc: ${walls} IfcWall of ${all} records`);
          expect(walls === 1, `web-ifc finds ${walls} IfcWall, expected 1`);
          expect(
            logs.some((l) => l.startsWith('[export] route=webview')),
            `the page route was not taken:\n${logs.join('\n')}`,
          );
        },
      ],
      [
        'Export GLB downloads a binary glTF that gltf-validator passes',
        async () => {
          const { name, bytes } = await exportAs('glb');
          await shoot(page, '2-glb-exported');
          expect(name === 'properties-tools.glb', `the download is named ${name}`);
          const { default: validator } = await import('gltf-validator');
          const report = await validator.validateBytes(new Uint8Array(bytes));
          const errors = report.issues.numErrors;
          const json = glbJson(new Uint8Array(bytes));
          console.log(
            `     gltf-validator: ${errors} errors, ${report.issues.numWarnings} warnings; ` +
              `${json.meshes?.length ?? 0} meshes, ${json.nodes?.length ?? 0} nodes, ${bytes.length} bytes`,
          );
          expect(
            errors === 0,
            `gltf-validator: ${JSON.stringify(report.issues.messages.slice(0, 5))}`,
          );
          expect((json.meshes?.length ?? 0) > 0, 'the GLB holds no mesh');
          // Nodes are named by their element's GlobalId: Wall A's is there, the deleted Wall B's not.
          const names = (json.nodes ?? []).map((n) => n.name);
          expect(names.includes(WALL_A), `no node of Wall A among ${names.join(', ')}`);
          expect(!names.includes(WALL_B), 'the GLB still holds the deleted Wall B');
        },
      ],
      [
        'with a second model added, Export IFC merges both in the page and keeps the deletion',
        async () => {
          await addFile(page, SECOND, readFileSync(join(here, '..', '..', 'testdata', SECOND)));
          await page
            .locator('[data-browser-panel="tree"] .tree-row', { hasText: SECOND })
            .first()
            .waitFor({ timeout: LOAD_TIMEOUT });
          await waitReady(page, LOAD_TIMEOUT);
          const scope = page.locator('[data-export-panel] [data-export-scope]');
          if (!(await scope.isVisible())) await page.locator('[data-top-export]').click();
          await scope.selectOption('merged');
          const { name, bytes } = await exportAs('ifc');
          await shoot(page, '3-merged-exported');
          expect(name === 'properties-tools.ifc', `the download is named ${name}`);
          const text = bytes.toString('latin1');
          for (const gid of [WALL_A, ...SECOND_WALLS])
            expect(text.includes(`'${gid}'`), `the merged file lost the wall ${gid}`);
          expect(!text.includes(`'${WALL_B}'`), 'the merged file still holds the deleted Wall B');
          const { walls, all } = await wallsByWebIfc(bytes);
          console.log(`     web-ifc: ${walls} IfcWall of ${all} records in the merged file`);
          expect(walls === 3, `web-ifc finds ${walls} IfcWall in the merged file, expected 3`);
        },
      ],
      [
        'one model converted to IFC2X3 downloads a file web-ifc reads as IFC2X3 with one wall',
        async () => {
          const panel = page.locator('[data-export-panel]');
          if (!(await panel.isVisible())) await page.locator('[data-top-export]').click();
          await panel.locator('[data-export-scope]').selectOption('single');
          await panel.locator('[data-export-model]').selectOption({ label: NAME });
          await panel.locator('[data-export-schema]').selectOption('IFC2X3');
          const note = await panel.locator('[data-export-schema-note]').innerText();
          expect(note.startsWith('IFC4 → IFC2X3'), `the schema note reads ${note}`);
          const { name, bytes } = await exportAs('ifc');
          await shoot(page, '4-ifc2x3-exported');
          expect(name === 'properties-tools.ifc', `the download is named ${name}`);
          const text = bytes.toString('latin1');
          expect(/FILE_SCHEMA\(\('IFC2X3'\)\)/.test(text), 'the header does not name IFC2X3');
          expect(text.includes(`'${WALL_A}'`), 'the converted file lost Wall A');
          expect(
            !text.includes(`'${WALL_B}'`),
            'the converted file still holds the deleted Wall B',
          );
          const { walls, schema } = await wallsByWebIfc(bytes);
          console.log(`     web-ifc: ${schema}, ${walls} wall(s)`);
          expect(schema === 'IFC2X3', `web-ifc reads the schema ${schema}`);
          expect(walls === 1, `web-ifc finds ${walls} walls in the converted file, expected 1`);
          converted = bytes;
        },
      ],
      [
        'the converted file opens again in the page with Wall A and without Wall B',
        async () => {
          await dropFile(page, 'converted.ifc', converted);
          await page
            .locator('[data-browser-panel="tree"] .tree-row', { hasText: 'converted.ifc' })
            .first()
            .waitFor({ timeout: LOAD_TIMEOUT });
          await waitReady(page, LOAD_TIMEOUT);
          const tree = page.locator('[data-browser-panel="tree"]');
          await tree.locator('.tree-search').fill('Wall');
          await tree
            .locator('.tree-label', { hasText: /^Wall A$/ })
            .first()
            .waitFor({ timeout: 5_000 });
          const labels = await tree.locator('.tree-label').allInnerTexts();
          expect(!labels.includes('Wall B'), `the reopened file shows ${labels.join(', ')}`);
          // The panel reads the reopened file's own schema as the current one.
          const current = await page
            .locator('[data-export-panel] [data-export-schema] option', { hasText: 'current' })
            .innerText();
          expect(current === 'IFC2X3 (current)', `the current schema reads ${current}`);
          await shoot(page, '5-reopened');
        },
      ],
    ];
    await runSteps({ check, fail }, steps);
  },
);

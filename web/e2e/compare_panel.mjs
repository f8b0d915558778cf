// "Compare models" in the browser build on IfcOpenHouse and the revision tools/ifc_revisions
// writes (South wall moved, North wall renamed, door #2441 deleted, East wall under a new
// GlobalId): both dropped in, the same model twice refused, the run's counts with the page's own
// meshes hashed, the colours on the canvas (modified orange, the deleted door and the old East
// wall red in the base, the new East wall green), Accept of the "same content" offer turning the
// pair into one, and the CSV report's name. Skips (77) without Chromium, the sample, the engine
// module or WebGPU.

import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { expect, modelsDir, webDir } from './browser.mjs';
import {
  dropFiles,
  requireSamples,
  runSteps,
  sampleSession,
  shooter,
  skip,
  waitReady,
} from './session.mjs';

const HOUSE_NAME = 'IfcOpenHouse_IFC4.ifc';
const REV_NAME = 'IfcOpenHouse_IFC4_revision.ifc';
const LOAD_TIMEOUT = 120_000;
const shoot = shooter('compare');

const [house] = requireSamples([HOUSE_NAME]);
const revDir = mkdtempSync(join(tmpdir(), 'quovix-compare-rev-'));
const script = join(webDir, '..', 'tools', 'ifc_revisions', 'ifc_revisions.py');
const made = spawnSync('python3', [script, '--source', house, '--out', revDir], {
  encoding: 'utf8',
});
if (made.status !== 0) skip(`the revision script failed: ${made.stderr}`);
const changes = JSON.parse(readFileSync(join(revDir, 'changes.json'), 'utf8'));
const revision = readFileSync(join(revDir, REV_NAME));
rmSync(revDir, { recursive: true, force: true });
console.log(`     models from ${modelsDir}, revision changes ${JSON.stringify(changes)}`);

// The overlay colours as drawn (lit, so by hue): orange, red, green.
const isOrange = (r, g, b) => r > 140 && g > 0.4 * r && g < 0.75 * r && b < 0.35 * r;
const isRed = (r, g, b) => r > 120 && g < 0.45 * r && b < 0.45 * r && Math.abs(g - b) < 0.2 * r;
const isGreen = (r, g, b) => g > 100 && r < 0.5 * g && b < 0.8 * g && b > 0.3 * g;

function census(png) {
  const out = { orange: 0, red: 0, green: 0 };
  const { width, height, data } = png;
  for (let i = 0; i < width * height * 4; i += 4) {
    const [r, g, b] = [data[i], data[i + 1], data[i + 2]];
    if (isOrange(r, g, b)) out.orange++;
    else if (isRed(r, g, b)) out.red++;
    else if (isGreen(r, g, b)) out.green++;
  }
  return out;
}

// Pixels whose colour differs by more than a little between two shots of the same size.
function differing(a, b) {
  let n = 0;
  for (let i = 0; i < a.data.length; i += 4)
    if (
      Math.abs(a.data[i] - b.data[i]) > 12 ||
      Math.abs(a.data[i + 1] - b.data[i + 1]) > 12 ||
      Math.abs(a.data[i + 2] - b.data[i + 2]) > 12
    )
      n++;
  return n;
}

const counts = (page) =>
  page.$$eval('[data-compare-count]', (list) =>
    Object.fromEntries(
      list.map((b) => [
        b.getAttribute('data-compare-count'),
        Number(b.querySelector('.compare-count-n').textContent),
      ]),
    ),
  );

const session = {
  models: [HOUSE_NAME],
  page: { viewport: { width: 1400, height: 860 }, acceptDownloads: true },
};

await sampleSession(session, async ({ page, check, fail }) => {
  let canvasBox;
  const canvasShot = (name) => shoot(page, name, canvasBox);
  await runSteps({ check, fail }, [
    [
      'both models dropped in; the Compare tab picks base and revision',
      async () => {
        await dropFiles(page, [
          [HOUSE_NAME, readFileSync(house)],
          [REV_NAME, revision],
        ]);
        await waitReady(page, LOAD_TIMEOUT);
        await page.locator('[data-browser-tab="compare"]').click();
        await page.locator('[data-compare-run]').waitFor({ timeout: 10_000 });
        await shoot(page, '0-tab');
        const options = await page.$$eval('[data-compare-pick="base"] option', (l) =>
          l.map((o) => o.textContent),
        );
        console.log(`     models offered: ${options}`);
        const picked = await page.$$eval('[data-compare-pick]', (list) =>
          list.map((s) => s.options[s.selectedIndex]?.textContent),
        );
        expect(
          JSON.stringify(picked) === JSON.stringify([HOUSE_NAME, REV_NAME]),
          `picked ${picked}`,
        );
        canvasBox = await page.locator('.ifc-canvas').boundingBox();
      },
    ],
    [
      'the same model twice is refused with its message',
      async () => {
        const head = page.locator('[data-compare-pick="head"]');
        const revId = await head.inputValue();
        const baseId = await page.locator('[data-compare-pick="base"]').inputValue();
        await head.selectOption(baseId);
        await page.locator('[data-compare-run]').click();
        const text = await page.locator('[data-compare-message]').innerText();
        expect(text === 'Pick two different models.', `message ${text}`);
        await head.selectOption(revId);
      },
    ],
    [
      'the run finds the changes; the view shows the modified walls orange, the deleted red',
      async () => {
        const before = census(await canvasShot('0-before'));
        await page.locator('[data-compare-run]').click();
        await page.locator('[data-compare-count="added"]').waitFor({ timeout: 60_000 });
        const got = await counts(page);
        console.log(`     counts ${JSON.stringify(got)}`);
        const listed = await page.$$eval('[data-compare-row]', (l) => l.map((r) => r.textContent));
        console.log(`     rows: ${listed.join(' | ')}`);
        // Modified: the South wall, its opening (placed relative to the wall, so it moved too) and
        // the North wall.
        expect(got.added === 1 && got.deleted === 2 && got.modified === 3, JSON.stringify(got));
        const message = await page.locator('[data-compare-message]').count();
        expect(message === 0, 'a message shows after the run');
        await page.waitForTimeout(800);
        const seen = census(await canvasShot('1-compared'));
        console.log(`     pixels before ${JSON.stringify(before)}, after ${JSON.stringify(seen)}`);
        expect(seen.orange > 300, `orange pixels ${seen.orange}`);
        expect(seen.red > 300, `red pixels ${seen.red}`);
        await shoot(page, '1-panel');
      },
    ],
    [
      "the East wall pair: the base copy red over the revision's green one, which shows once it is hidden",
      async () => {
        // Both copies are drawn in the same place; hiding the red base copy shows the green one.
        await page.locator('[data-compare-row="deleted"]', { hasText: 'East wall' }).click();
        await page.locator('[data-tool="hide"]').click();
        await page.waitForTimeout(800);
        const seen = census(await canvasShot('1b-base-east-hidden'));
        console.log(`     pixels with the base East wall hidden ${JSON.stringify(seen)}`);
        expect(seen.green > 300, `green pixels ${seen.green}`);
      },
    ],
    [
      'the moved South wall is a geometry change, the renamed North wall a data change',
      async () => {
        const rows = await page.$$eval('[data-compare-row="modified"]', (list) =>
          list.map((r) => r.textContent),
        );
        expect(
          rows.some((r) => /South wall.*geometry/.test(r)),
          `rows ${rows}`,
        );
        expect(
          rows.some((r) => /North wall \(revised\).*data/.test(r)),
          `rows ${rows}`,
        );
      },
    ],
    [
      'Accept on the "same content" offer re-counts the East wall as one pair',
      async () => {
        const offer = page.locator('[data-compare-suggestion]', { hasText: 'same content' });
        const id = await offer.getAttribute('data-compare-suggestion');
        const want = `c:${changes.eastWall.base}>${changes.eastWall.revision}`;
        expect(id === want, `offer ${id}, want ${want}`);
        await offer.locator('[data-compare-accept]').click();
        await page.waitForFunction(
          () =>
            document.querySelector('[data-compare-count="added"] .compare-count-n')?.textContent ===
            '0',
          null,
          { timeout: 5_000 },
        );
        const got = await counts(page);
        expect(got.added === 0 && got.deleted === 1 && got.modified === 3, JSON.stringify(got));
        await page.waitForTimeout(600);
        const seen = census(await canvasShot('2-accepted'));
        console.log(`     pixels after Accept ${JSON.stringify(seen)}`);
        expect(seen.green < 50, `green pixels after Accept ${seen.green}`);
        // The deleted door stays red in the base.
        expect(seen.red > 50, `red (door) pixels after Accept ${seen.red}`);
        expect(seen.orange > 300, `orange pixels after Accept ${seen.orange}`);
      },
    ],
    [
      '"Show unchanged (ghosted)" draws the unchanged elements faintly, and off hides them again',
      async () => {
        const plain = await canvasShot('3a-unchanged-hidden');
        await page.locator('[data-compare-ghost]').check();
        await page.waitForTimeout(600);
        const ghosted = await canvasShot('3b-unchanged-ghosted');
        const changed = differing(plain, ghosted);
        console.log(`     pixels changed by the ghosts ${changed}`);
        expect(changed > 2000, `only ${changed} pixels changed with the ghosts on`);
        const orange = census(ghosted).orange;
        expect(orange > 300, `orange pixels with the ghosts ${orange}`);
        await page.locator('[data-compare-ghost]').uncheck();
        await page.waitForTimeout(600);
        const back = differing(plain, await canvasShot('3c-unchanged-hidden-again'));
        expect(back < 200, `${back} pixels still differ with the ghosts off`);
      },
    ],
    [
      'the CSV report downloads as compare-<base>-vs-<revision>-<time>.csv',
      async () => {
        const downloaded = page.waitForEvent('download', { timeout: 10_000 });
        await page.locator('[data-compare-export="csv"]').click();
        const name = (await downloaded).suggestedFilename();
        const pattern = new RegExp(
          `^compare-${HOUSE_NAME.replace('.', '\\.')}-vs-${REV_NAME.replace('.', '\\.')}-\\d{4}(-\\d{2}){5}\\.csv$`,
        );
        expect(pattern.test(name), `report named ${name}`);
      },
    ],
  ]);
});

// The model's own annotations in the browser build (Debian's Chromium, WebGPU on SwiftShader), on
// geometry-cases/IfcReinforcingBar.ifc: the model tree's switch on the IfcAnnotation class group
// shows the drawing's text literals over the model ("d = 25cm" among them, as text) and hides
// them again.
//
// Usage: node e2e/first_hour_annotations.mjs
//   QUOVIX_SAMPLE_MODELS  folder of the sample models (default ../../shared/ifc/real-models); the
//                         model is read from geometry-cases beside it
//   QUOVIX_E2E_OUT        where screenshots go (default /tmp)
// Exits 77 (skipped) without Chromium, the sample model, the engine module in the build, or a
// WebGPU canvas.

import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, modelsDir } from './browser.mjs';
import { dropFile, runSteps, sampleSession, shooter, waitReady } from './session.mjs';

const BAR = '../geometry-cases/IfcReinforcingBar.ifc';
const LOAD_TIMEOUT = 90_000;

const shoot = shooter('first-hour-annotations');

await sampleSession({ models: [BAR] }, async ({ page, check, fail }) => {
  const texts = () =>
    page.evaluate(() =>
      [...document.querySelectorAll('.annotation-text')]
        .filter((e) => e.style.display !== 'none')
        .map((e) => ({ text: e.textContent, children: e.children.length })),
    );
  const toggle = () => page.locator('[data-action="annotations"]').first();
  // The row's buttons show while the pointer is over the row.
  const press = async () => {
    await page.locator('.tree-row', { has: toggle() }).first().hover();
    await toggle().click();
  };

  async function setup() {
    await dropFile(page, 'IfcReinforcingBar.ifc', readFileSync(join(modelsDir, BAR)));
    await waitReady(page, LOAD_TIMEOUT);
    await page.locator('.orientation-cube-face.is-top').click();
    await page.waitForTimeout(300);
    await page.locator('[data-tool="fitAll"]').click();
    await page.locator('.tree-tab[data-view="class"]').click({ timeout: 20_000 });
    await toggle().waitFor({ state: 'attached', timeout: 20_000 });
    const title = await toggle().getAttribute('title');
    expect(title === 'Show annotations (2D drafting / dimensions)', `the switch says ${title}`);
    expect(!(await toggle().isDisabled()), 'the annotations switch is disabled');
  }

  async function theSwitchShowsTheTexts() {
    await press();
    await page.waitForFunction(
      () => document.querySelectorAll('.annotation-text').length > 0,
      null,
      {
        timeout: 10_000,
      },
    );
    await page.waitForTimeout(400);
    // The drawing's texts lie beside the reinforcement in plan: step back until some are in view.
    const box = await page.locator('.ifc-canvas').boundingBox();
    const inView = () =>
      page.evaluate(() => {
        const c = document.querySelector('.ifc-canvas').getBoundingClientRect();
        return [...document.querySelectorAll('.annotation-text')].filter((e) => {
          if (e.style.display === 'none') return false;
          const r = e.getBoundingClientRect();
          return r.right > c.left && r.left < c.right && r.bottom > c.top && r.top < c.bottom;
        }).length;
      });
    for (let i = 0; i < 40 && (await inView()) < 20; i++) {
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.wheel(0, 240);
      await page.waitForTimeout(120);
    }
    // Right-drags pan the view towards +x, where the drawing lies beside the cage.
    for (let i = 0; i < 12 && (await inView()) < 20; i++) {
      const y = box.y + box.height * 0.7;
      await page.mouse.move(box.x + box.width - 30, y);
      await page.mouse.down({ button: 'right' });
      for (let k = 1; k <= 6; k++)
        await page.mouse.move(box.x + box.width - 30 - k * ((box.width - 60) / 6), y);
      await page.mouse.up({ button: 'right' });
      await page.waitForTimeout(200);
    }
    await shoot(page, '1a-far');
    // Then towards them, until they read.
    const centre = () =>
      page.evaluate(() => {
        const c = document.querySelector('.ifc-canvas').getBoundingClientRect();
        const rs = [...document.querySelectorAll('.annotation-text')]
          .filter((e) => e.style.display !== 'none')
          .map((e) => e.getBoundingClientRect())
          .filter(
            (r) => r.right > c.left && r.left < c.right && r.bottom > c.top && r.top < c.bottom,
          );
        if (rs.length === 0) return null;
        const xs = rs.map((r) => (r.left + r.right) / 2).sort((a, b) => a - b);
        const ys = rs.map((r) => (r.top + r.bottom) / 2).sort((a, b) => a - b);
        const px = Math.max(
          ...[...document.querySelectorAll('.annotation-text')].map(
            (e) => parseFloat(e.style.fontSize) || 0,
          ),
        );
        return { x: xs[xs.length >> 1], y: ys[ys.length >> 1], px };
      });
    for (let i = 0; i < 40; i++) {
      const c = await centre();
      if (!c || c.px >= 11) break;
      await page.mouse.move(c.x, c.y);
      await page.mouse.wheel(0, -240);
      await page.waitForTimeout(120);
    }
    await page.mouse.move(box.x + 4, box.y + box.height - 4);
    await page.waitForTimeout(400);
    await shoot(page, '1-shown');
    const seen = await inView();
    console.log(`     ${seen} texts inside the canvas`);
    expect(seen >= 20, `only ${seen} texts are inside the canvas`);
    const shown = await texts();
    console.log(`     ${shown.length} texts shown`);
    expect(shown.length > 100, `only ${shown.length} texts are shown`);
    expect(
      shown.some((s) => s.text === 'd = 25cm'),
      '"d = 25cm" is not among the texts',
    );
    expect(
      shown.every((s) => s.children === 0),
      'a literal became markup',
    );
    const title = await toggle().getAttribute('title');
    expect(title === 'Hide annotations', `the switch says ${title}`);
  }

  async function theSwitchHidesThemAgain() {
    await press();
    await page.waitForFunction(
      () => document.querySelectorAll('.annotation-text').length === 0,
      null,
      {
        timeout: 10_000,
      },
    );
    await shoot(page, '2-hidden');
  }

  const steps = [
    ['IfcReinforcingBar.ifc is loaded, the class tree shows the switch', setup],
    ['the switch shows the drawing texts over the model', theSwitchShowsTheTexts],
    ['the switch hides them again', theSwitchHidesThemAgain],
  ];
  await runSteps({ check, fail }, steps);
});

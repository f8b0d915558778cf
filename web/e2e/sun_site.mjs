// The real sun in the browser build: the UTM georeferencing sample is dropped, the Sun & Sky
// panel is set to 2024-06-21, and at 12:00 the sun the panel hands the renderer agrees with
// suncalc within half a degree and the panel names the site; at 23:00 the sun is down and the
// panel says so over the plain day arc. Skips (77) without Chromium, the sample, the engine
// module or WebGPU.

import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, modelsDir } from './browser.mjs';
import { dropFile, runSteps, sampleSession, shooter, waitReady } from './session.mjs';

const NAME = 'geographic-referencing-utm.ifc';
const SunCalc = createRequire(import.meta.url)('suncalc');
const shoot = shooter('sun-site');
// The sample's IfcSite reference: 49°5'43.9837" N, 8°26'1.2473" E.
const SITE = { lat: 49 + 5 / 60 + 43.9837 / 3600, lon: 8 + 26 / 60 + 1.2473 / 3600 };
const DEG = 180 / Math.PI;

/** The panel's sun direction (Y up, −Z north, true north 0) as altitude and azimuth. */
async function panelSun(page) {
  const panel = page.locator('.sun-sky-panel');
  const [x, y, z] = (await panel.getAttribute('data-sun-direction')).split(',').map(Number);
  const source = await panel.getAttribute('data-sun-source');
  const notes = await page.locator('[data-sun-note]').allInnerTexts();
  return {
    altitude: Math.asin(y) * DEG,
    azimuth: (Math.atan2(x, -z) * DEG + 360) % 360,
    source,
    notes,
  };
}

async function setTime(page, date, hour) {
  await page.locator('input[name=sunDate]').fill(date);
  await page.locator('input[name=sunDate]').dispatchEvent('change');
  await page.locator('input[name=sunTime]').fill(String(hour));
  await page.locator('input[name=sunTime]').dispatchEvent('input');
}

await sampleSession({ models: [NAME] }, async ({ page, check, fail }) => {
  await runSteps({ check, fail }, [
    [
      'the sample loads and the Sun & Sky panel opens',
      async () => {
        await dropFile(page, NAME, readFileSync(join(modelsDir, NAME)));
        await waitReady(page, 120_000);
        await page.locator('[data-tool="sun"]').click();
        await page.locator('.sun-sky-panel').waitFor({ timeout: 10_000 });
        const enabled = page.locator('input[name=sunEnabled]');
        if (!(await enabled.isChecked())) await enabled.check();
      },
    ],
    [
      'at noon on 2024-06-21 the sun agrees with suncalc and the panel names the site',
      async () => {
        await setTime(page, '2024-06-21', 12);
        await page.waitForFunction(
          () =>
            document.querySelector('.sun-sky-panel')?.getAttribute('data-sun-source') === 'site',
          null,
          { timeout: 30_000 },
        );
        const sun = await panelSun(page);
        const instant = Date.UTC(2024, 5, 21) + (12 - SITE.lon / 15) * 3_600_000;
        const oracle = SunCalc.getPosition(new Date(instant), SITE.lat, SITE.lon);
        // suncalc 2 answers in degrees, the azimuth clockwise from north.
        const altitude = oracle.altitude;
        const azimuth = oracle.azimuth;
        console.log(
          `     panel ${sun.altitude.toFixed(2)}° / ${sun.azimuth.toFixed(2)}°, suncalc ` +
            `${altitude.toFixed(2)}° / ${azimuth.toFixed(2)}°; ${JSON.stringify(sun.notes)}`,
        );
        expect(Math.abs(sun.altitude - altitude) < 0.5, `altitude ${sun.altitude} vs ${altitude}`);
        expect(Math.abs(sun.azimuth - azimuth) < 0.5, `azimuth ${sun.azimuth} vs ${azimuth}`);
        expect(
          Math.abs(altitude - 64.35) < 0.05 && Math.abs(azimuth - 179.0) < 0.1,
          `oracle ${altitude} / ${azimuth}`,
        );
        expect(
          sun.notes.some((n) => n.startsWith('Real sun position for ') && n.includes(NAME)),
          JSON.stringify(sun.notes),
        );
        await shoot(page, 'noon');
      },
    ],
    [
      'at 23:00 the sun is below the horizon and the generic arc is shown',
      async () => {
        await setTime(page, '2024-06-21', 23);
        await page.waitForFunction(
          () =>
            document.querySelector('.sun-sky-panel')?.getAttribute('data-sun-source') === 'generic',
          null,
          { timeout: 10_000 },
        );
        const sun = await panelSun(page);
        expect(
          sun.notes.includes(
            'The sun is below the horizon at this time — showing the generic day arc instead.',
          ),
          JSON.stringify(sun.notes),
        );
        await shoot(page, 'night');
      },
    ],
  ]);
});

// The IDS side panel over a store: audit texts, the summary and rows of a run, filters, a file
// that does not parse, and texts from the file shown as text.

import { render } from 'preact';
import { act } from 'preact/test-utils';
import { signal } from '@preact/signals';
import { afterEach, expect, test } from 'vitest';
import { IfcParser } from '../src/data/parser/ifc_parser';
import { IdsEditor } from '../src/panels/ids/editor';
import { IdsPanel } from '../src/panels/ids/IdsPanel';
import { IdsStore } from '../src/panels/ids/store';
import { entity, idsXml, spec, stepFile, WALLS } from './ids_fixture';

const named = '<attribute><name><simpleValue>Name</simpleValue></name></attribute>';
const IDS = idsXml(
  spec(entity('IFCWALL'), named, 'name="Walls are named" ifcVersion="IFC4"') +
    spec(entity('IFCDOOR'), named, 'name="Doors &lt;b&gt;named&lt;/b&gt;" ifcVersion="IFC4"'),
);

let host: HTMLElement | null = null;
afterEach(() => {
  if (host) render(null, host);
  host?.remove();
  host = null;
});

async function mounted(editor?: IdsEditor) {
  const bytes = new TextEncoder().encode(stepFile(WALLS));
  const store = await new IfcParser().parseColumnar(bytes, { disableWorkerScan: true });
  const ids = new IdsStore({
    models: () => [
      { id: 'm', name: 'House', offset: 0, store, sourceBytes: bytes.length, edited: false },
    ],
    sceneKey: () => 'k',
    editVersion: signal(0),
    publishVerdicts: () => {},
    publishColors: () => {},
    publishIsolation: () => {},
    save: async () => null,
  });
  host = document.createElement('div');
  document.body.appendChild(host);
  await act(() =>
    render(<IdsPanel store={ids} modelCount={1} {...(editor ? { editor } : {})} />, host!),
  );
  return { ids, host };
}

const text = (el: Element, selector: string) =>
  [...el.querySelectorAll(selector)].map((e) => e.textContent);

test('a valid file, a run and its results', async () => {
  const { ids, host } = await mounted();
  expect(host.querySelector('.ids-note')!.textContent).toBe('No IDS document loaded');
  await act(async () => {
    await ids.loadFile('rules.ids', IDS);
  });
  expect(host.querySelector('.ids-audit-head')!.textContent).toBe('IDS file is valid');
  await act(async () => {
    (host.querySelector('.ids-validate') as HTMLButtonElement).click();
    await new Promise((r) => setTimeout(r, 50));
  });
  expect(host.querySelector('.ids-summary')!.textContent).toBe(
    '3 checked, 2 passed, 1 failed, pass rate 67',
  );
  // The failing specification is open; its name is shown as text.
  expect(text(host, '.ids-spec-head')).toEqual([
    'fail Doors <b>named</b> 0 of 1 passed',
    'pass Walls are named 2 of 2 passed',
  ]);
  expect(host.querySelector('.ids-spec-head b')).toBeNull();
  expect(text(host, '.ids-entity-details')).toEqual(['Attribute Name is missing']);
  await act(() =>
    (host.querySelector('.ids-spec-pass .ids-spec-head') as HTMLButtonElement).click(),
  );
  await act(() =>
    (
      [...host.querySelectorAll('.ids-filter')].find(
        (b) => b.textContent === 'Failed',
      ) as HTMLButtonElement
    ).click(),
  );
  expect(text(host, '.ids-entity-name')).toEqual(['#13']);
});

test('audit issues with code and line; a file that does not parse keeps the report', async () => {
  const { ids, host } = await mounted();
  await act(async () => {
    await ids.loadFile('rules.ids', IDS);
    await ids.validate();
  });
  await act(async () => {
    await ids.loadFile('noise.ids', 'random bytes, not XML');
  });
  expect(host.querySelector('.ids-load-error')!.textContent).toMatch(/^Failed to parse IDS XML/);
  expect(host.querySelector('.ids-summary')).not.toBeNull();
  await act(async () => {
    await ids.loadFile('bad.ids', idsXml(spec(entity('IfcWall'), named)));
  });
  expect(host.querySelector('.ids-audit-head')!.textContent).toBe(
    'IDS file issues: 1 errors, 0 warnings',
  );
  expect(host.querySelector('.ids-issue')!.getAttribute('data-code')).toBe('E_IFC_ENTITY_CASE');
  expect((host.querySelector('.ids-validate') as HTMLButtonElement).disabled).toBe(true);
});

test('the editor mode duplicates a specification and validates what it wrote', async () => {
  const editor = new IdsEditor(() => new Date('2027-01-02T10:00:00Z'));
  const { ids, host } = await mounted(editor);
  await act(() => (host.querySelector('.ids-mode-edit') as HTMLButtonElement).click());
  await act(() => (host.querySelector('.ids-editor-duplicate') as HTMLButtonElement).click());
  expect(text(host, '.ids-editor-spec-name')).toEqual([
    'Specification 1',
    'Specification 1 (copy)',
  ]);
  await act(async () => {
    (host.querySelector('.ids-editor-validate-now') as HTMLButtonElement).click();
    await new Promise((r) => setTimeout(r, 100));
  });
  expect(editor.mode.value).toBe('validate');
  expect(ids.fileName.value).toBe('New_IDS.ids');
  expect(host.querySelector('.ids-summary')!.textContent).toBe(
    '4 checked, 0 passed, 4 failed, pass rate 0',
  );
});

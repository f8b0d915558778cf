import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import type { NamedPreset, PresetImport } from '../src/data/preset_files';
import { PresetSection, type PresetSectionProps } from '../src/panels/labels/preset_section';
import { presetImportMessage } from '../src/panels/labels/import_message';
import { t } from '../src/translations';
import { newRoot, tearDownView } from './view_root';

// The presets block both the colour and the labels panel mount: what a user clicks must reach
// the panel's own store functions, and the messages come back in the block.

let root: HTMLElement;
beforeEach(() => {
  root = newRoot();
});
afterEach(() => tearDownView(root, null));

const LIST: NamedPreset[] = [
  { id: 'a', name: 'Walls' },
  { id: 'b', name: 'Doors' },
];

function props(over: Partial<PresetSectionProps<NamedPreset>> = {}) {
  return {
    kind: 'labels',
    title: 'Presets',
    logTag: 'test',
    saveAttr: 'data-x-save',
    itemAttr: 'data-x-preset',
    presets: LIST,
    save: vi.fn((): string | null => 'saved!'),
    renderItem: (p: NamedPreset) => <span class="own">{p.name}</span>,
    exportOne: vi.fn(() => Promise.resolve(null)),
    exportAll: vi.fn(() => Promise.resolve(null)),
    remove: vi.fn(),
    importText: vi.fn((): PresetImport => ({ ok: true, added: 2 })),
    ...over,
  };
}

function mount(p: PresetSectionProps<NamedPreset>): void {
  act(() => render(<PresetSection {...p} />, root));
}

const q = <E extends Element>(sel: string) => root.querySelector<E>(sel);
const buttons = (li: Element) => [...li.querySelectorAll('button')].map((b) => b.textContent);

describe('PresetSection', () => {
  test('Save is enabled only for a name that is not blank, and shows what save returns', () => {
    const p = props();
    mount(p);
    const input = q<HTMLInputElement>('.filter-save-row input')!;
    const save = q<HTMLButtonElement>('[data-x-save]')!;
    expect(save.disabled).toBe(true);
    act(() => {
      input.value = '   ';
      input.dispatchEvent(new Event('input'));
    });
    expect(save.disabled).toBe(true);
    act(() => {
      input.value = 'Mine';
      input.dispatchEvent(new Event('input'));
    });
    expect(save.disabled).toBe(false);
    act(() => save.click());
    expect(p.save).toHaveBeenCalledWith('Mine');
    expect(q('.labels-message')?.textContent).toBe('saved!');
  });

  test('a save that returns null shows no message; showSave false hides the row', () => {
    mount(props({ save: () => null }));
    const input = q<HTMLInputElement>('.filter-save-row input')!;
    act(() => {
      input.value = 'Mine';
      input.dispatchEvent(new Event('input'));
    });
    act(() => q<HTMLButtonElement>('[data-x-save]')!.click());
    expect(q('.labels-message')).toBeNull();
    act(() => render(null, root));
    mount(props({ kind: 'colorize', showSave: false }));
    expect(q('.filter-save-row')).toBeNull();
    expect(q('section.colorize-presets')).not.toBeNull();
  });

  test('each entry carries its marker, class, the panel content, then export and remove', () => {
    const p = props({ itemClass: (x) => (x.id === 'b' ? 'current' : undefined) });
    mount(p);
    const items = [...root.querySelectorAll('li')];
    expect(items.map((li) => li.getAttribute('data-x-preset'))).toEqual(['Walls', 'Doors']);
    expect(items.map((li) => li.className)).toEqual(['', 'current']);
    expect(items[0]!.querySelector('.own')?.textContent).toBe('Walls');
    expect(buttons(items[0]!)).toEqual([t('presets.exportOne'), t('presets.remove')]);
    act(() => items[1]!.querySelectorAll('button')[0]!.click());
    expect(p.exportOne).toHaveBeenCalledWith(LIST[1]);
    act(() => items[1]!.querySelectorAll('button')[1]!.click());
    expect(p.remove).toHaveBeenCalledWith('b');
  });

  test('export all is disabled on an empty list', () => {
    mount(props({ presets: [] }));
    const all = [...root.querySelectorAll('.filter-saved-actions button')][0] as HTMLButtonElement;
    expect(all.disabled).toBe(true);
  });

  test.each<[string, PresetImport | 'throws', string]>([
    ['added', { ok: true, added: 2 }, presetImportMessage({ ok: true, added: 2 })],
    ['none', { ok: true, added: 0 }, t('presets.importNone')],
    ['bad file', { ok: false, error: 'invalidJson' }, t('presets.readFailed')],
    ['unreadable', 'throws', t('presets.readFailed')],
  ])('an import (%s) shows its message and clears the picker', async (_, result, shown) => {
    const p = props({
      importText: vi.fn((): PresetImport => {
        if (result === 'throws') throw new Error('nope');
        return result;
      }),
    });
    mount(p);
    const input = q<HTMLInputElement>('input[type=file]')!;
    const file = new File(['{"x":1}'], 'p.json');
    Object.defineProperty(input, 'files', { value: [file], configurable: true });
    await act(async () => {
      input.dispatchEvent(new Event('change'));
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(p.importText).toHaveBeenCalledWith('{"x":1}');
    expect(q('.labels-message')?.textContent).toBe(shown);
    expect(input.value).toBe('');
  });
});

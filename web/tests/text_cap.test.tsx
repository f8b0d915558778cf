import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { PropRow } from '../src/panels/properties/PropRow';
import { loadTreeSchema } from '../src/panels/tree/classes';
import type { TreeNode } from '../src/panels/tree/tree_types';
import { TreeRow } from '../src/panels/tree/TreeRow';
import { capText, SHOWN_TEXT_CAP } from '../src/platform/text_cap';

beforeAll(() => loadTreeSchema());

const utf8 = (s: string) => new TextEncoder().encode(s).length;

describe('texts a row shows are cut to the cap', () => {
  const cases: { name: string; text: string; cap: number; expected: string }[] = [
    { name: 'empty', text: '', cap: 8, expected: '' },
    { name: 'short', text: 'Wall', cap: 8, expected: 'Wall' },
    { name: 'exactly the cap', text: '12345678', cap: 8, expected: '12345678' },
    { name: 'one byte over', text: '123456789', cap: 8, expected: '12345…' },
    { name: 'two-byte character at the cut', text: '1234éxyz', cap: 8, expected: '1234…' },
    { name: 'three-byte characters fitting exactly', text: '12中中', cap: 8, expected: '12中中' },
    { name: 'three-byte character at the cut', text: '123中中', cap: 8, expected: '123…' },
    { name: 'surrogate pair across the cut', text: '12😀😀', cap: 8, expected: '12…' },
    { name: 'surrogate pair just fitting', text: '12😀😀', cap: 9, expected: '12😀…' },
    { name: 'cap below the ellipsis', text: '123456', cap: 2, expected: '' },
  ];
  test.each(cases)('$name', ({ text, cap, expected }) => {
    const got = capText(text, cap);
    expect(got).toBe(expected);
    expect(utf8(got)).toBeLessThanOrEqual(cap);
    // No lone surrogate: the text survives a round trip through UTF-8.
    expect(new TextDecoder().decode(new TextEncoder().encode(got))).toBe(got);
  });

  test('a 64 MiB name comes back within the default cap', () => {
    const huge = 'N'.repeat(64 << 20);
    const got = capText(huge);
    expect(got).toBe('N'.repeat(SHOWN_TEXT_CAP - 3) + '…');
    const wide = '中'.repeat(1 << 20);
    const cut = capText(wide);
    expect(utf8(cut)).toBeLessThanOrEqual(SHOWN_TEXT_CAP);
    expect(cut.endsWith('中…')).toBe(true);
  });
});

describe('a 64 MiB text in a row', () => {
  const huge = 'N'.repeat(64 << 20);
  let host: HTMLElement;
  beforeEach(() => {
    host = document.createElement('div');
    document.body.appendChild(host);
  });
  afterEach(() => {
    render(null, host);
    host.remove();
  });

  test('a property row shows it cut, and its copy button copies it whole', async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    await act(async () => {
      render(<PropRow label={huge} value={huge} />, host);
    });
    const shown = host.querySelector('.prop-value')!.textContent!;
    expect(shown).toBe('N'.repeat(SHOWN_TEXT_CAP - 3) + '…');
    expect(host.querySelector('.prop-key')!.textContent!.length).toBe(SHOWN_TEXT_CAP - 2);
    await act(async () => {
      (host.querySelector('.prop-copy') as HTMLButtonElement).click();
    });
    expect(writeText).toHaveBeenCalledWith(huge);
  });

  test('a tree row shows the name cut', async () => {
    const node: TreeNode = {
      id: 'el-5',
      label: huge,
      icon: 'view_in_ar',
      kind: 'IfcWall',
      leaf: true,
      elementId: 5,
      hasChildren: false,
    };
    const noop = () => {};
    await act(async () => {
      render(
        <TreeRow
          row={{ node, depth: 0, parent: -1, siblings: 1, modelId: 'm0' }}
          index={0}
          top={0}
          selected={false}
          expanded={false}
          needle="NNN"
          ctx={{} as never}
          model={null}
          noGeometry={false}
          onActivate={noop}
          onDoubleClick={noop}
          onHover={noop}
          onToggle={noop}
        />,
        host,
      );
    });
    const label = host.querySelector('.tree-label')!.textContent!;
    expect(label).toBe('N'.repeat(SHOWN_TEXT_CAP - 3) + '…');
  });
});

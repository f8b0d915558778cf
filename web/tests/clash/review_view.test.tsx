import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, test } from 'vitest';
import { ReviewStore, reviewKey } from '../../src/panels/clash/review';
import { ReviewBox } from '../../src/panels/clash/review_view';
import { clash, MemoryStorage } from './fixtures';
import { newRoot, tearDownView } from '../view_root';

let root: HTMLElement | null = null;

afterEach(() => {
  if (root) tearDownView(root, null);
  root = null;
});

const HOSTILE = '<img src=x onerror="window.__pwned=1"><b>bold</b>';

function mount(storage = new MemoryStorage()) {
  const reviews = new ReviewStore(storage);
  const c = clash('c1', { a: { name: HOSTILE }, b: { name: 'Pipe & <co>' } });
  const key = reviewKey(c);
  root = newRoot();
  const el = root;
  act(() => render(<ReviewBox reviews={reviews} clash={c} reviewKey={key} />, el));
  const form = el.querySelector('form')!;
  const input = (sel: string, value: string) => {
    const f = el.querySelector<HTMLInputElement | HTMLTextAreaElement>(sel)!;
    f.value = value;
    f.dispatchEvent(new Event('input', { bubbles: true }));
  };
  const comment = (author: string, text: string) => {
    act(() => {
      input('.clash-review-author-input', author);
      input('.clash-review-text-input', text);
    });
    act(() => {
      form.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
    });
  };
  return { el, reviews, key, comment, storage };
}

describe('the review box', () => {
  test('names, comments and authors with markup are shown as text', () => {
    const { el, comment } = mount();
    comment(HOSTILE, `see ${HOSTILE}`);
    expect(el.querySelector('img')).toBeNull();
    expect(el.querySelector('b')).toBeNull();
    expect(el.querySelector('.clash-review-pair')!.textContent).toContain(HOSTILE);
    expect(el.querySelector('.clash-review-pair')!.textContent).toContain('Pipe & <co>');
    expect(el.querySelector('.clash-review-author')!.textContent).toBe(HOSTILE);
    expect(el.querySelector('.clash-review-text')!.textContent).toBe(`see ${HOSTILE}`);
    expect((window as { __pwned?: number }).__pwned).toBeUndefined();
  });

  test('a comment without author is refused with its text and the draft kept', () => {
    const { el, reviews, key, comment } = mount();
    comment('  ', 'draft');
    expect(el.querySelector('[role=alert]')!.textContent).not.toBe('');
    expect(reviews.reviews.value.has(key)).toBe(false);
    expect(el.querySelector<HTMLTextAreaElement>('.clash-review-text-input')!.value).toBe('draft');
  });

  test('choosing a status stores it; back to open with no comments removes the review', () => {
    const { el, reviews, key, storage } = mount();
    const select = el.querySelector('select')!;
    const choose = (v: string) =>
      act(() => {
        select.value = v;
        select.dispatchEvent(new Event('change', { bubbles: true }));
      });
    choose('accepted');
    expect(reviews.reviews.value.get(key)?.status).toBe('accepted');
    expect(storage.getItem('ifcviewer.clash.reviews')).toContain('accepted');
    choose('open');
    expect(reviews.reviews.value.has(key)).toBe(false);
  });

  test('a full store shows its message and keeps the comment in the page', () => {
    const storage = new MemoryStorage();
    storage.full = true;
    const { el, reviews, key, comment } = mount(storage);
    comment('ana', 'kept here');
    expect(el.querySelector('[role=alert]')!.textContent).toBe(
      'Storage is full — reviews were not saved.',
    );
    expect(reviews.reviews.value.get(key)?.comment).toBe('kept here');
    expect(el.querySelector('.clash-review-text')!.textContent).toBe('kept here');
  });
});

import { describe, expect, test } from 'vitest';
import {
  ambiguousKeys,
  parseReviews,
  REVIEWS_KEY,
  ReviewStore,
  reviewKey,
  saveReviews,
  withComment,
  withStatus,
  type Review,
  type ReviewClock,
} from '../../src/panels/clash/review';
import { clash, MemoryStorage } from './fixtures';

function clock(): ReviewClock {
  let t = 1000;
  let n = 0;
  return { now: () => t++, id: () => `id${++n}` };
}

describe('review keys', () => {
  test.each([
    ['plain keys, sorted', 'r1', 'B', 'A', [], 'r1 A B'],
    ['a key with a blank', 'r1', 'x y', 'A', [], '@["r1","@[\\"x y\\",1]","A"]'],
    ['a key starting with @', 'r1', '@k', 'A', [], '@["r1","@[\\"@k\\",1]","A"]'],
    ['an ambiguous key', 'r1', 'K', 'A', ['K'], '@["r1","@[\\"K\\",1]","A"]'],
    ['a rule with a blank', 'wall x pipe', 'A', 'B', [], '@["wall x pipe","A","B"]'],
  ])('%s', (_, rule, ka, kb, amb, want) => {
    const c = clash('c', { rule, a: { key: ka, ref: 1 }, b: { key: kb, ref: 2 } });
    expect(reviewKey(c, new Set(amb))).toBe(want);
    const swapped = { ...c, a: c.b, b: c.a };
    expect(reviewKey(swapped, new Set(amb))).toBe(want);
  });

  test('a key is ambiguous when two clashes give it to different elements', () => {
    const list = [
      clash('1', { a: { key: 'G', ref: 10 }, b: { key: 'H', ref: 11 } }),
      clash('2', { a: { key: 'G', ref: 10 }, b: { key: 'H', ref: 99 } }),
    ];
    expect([...ambiguousKeys(list)]).toEqual(['H']);
  });
});

describe('status and comments', () => {
  test('set back to "open" without comments, a review is not stored', () => {
    const storage = new MemoryStorage();
    const store = new ReviewStore(storage, clock());
    expect(store.setStatus('k', 'accepted')).toEqual({ ok: true });
    expect(JSON.parse(storage.getItem(REVIEWS_KEY)!).reviews.k.status).toBe('accepted');
    store.setStatus('k', 'open');
    expect(store.reviews.value.has('k')).toBe(false);
    expect(JSON.parse(storage.getItem(REVIEWS_KEY)!).reviews).toEqual({});
  });

  test('set back to "open" with comments, the review stays', () => {
    const c = clock();
    const commented = withComment(new Map(), 'k', 'see pipe', 'ana', c);
    if (!commented.ok) throw new Error('not added');
    const accepted = withStatus(commented.reviews, 'k', 'accepted', c);
    const reopened = withStatus(accepted, 'k', 'open', c);
    expect(reopened.get('k')).toMatchObject({ status: 'open', comment: 'see pipe' });
  });

  test.each([
    ['2,001 characters are cut to 2,000', 'x'.repeat(2001), 'x'.repeat(2000)],
    ['text is trimmed', '  ok \n', 'ok'],
    [
      'a pair of surrogates at the cut is kept whole',
      'a'.repeat(1999) + '😀😀',
      'a'.repeat(1999) + '😀',
    ],
  ])('%s', (_, text, want) => {
    const r = withComment(new Map(), 'k', text, 'ana', clock());
    expect(r.ok && r.reviews.get('k')!.comments[0]!.text).toBe(want);
  });

  test('comments append in order with id, author and time; the flat text joins them', () => {
    const c = clock();
    const one = withComment(new Map(), 'k', 'first', 'ana', c);
    const two = one.ok ? withComment(one.reviews, 'k', 'second', 'bo', c) : one;
    expect(two.ok && two.reviews.get('k')).toEqual({
      status: 'open',
      comments: [
        { id: 'id1', text: 'first', author: 'ana', createdAt: 1000 },
        { id: 'id2', text: 'second', author: 'bo', createdAt: 1001 },
      ],
      comment: 'first\nsecond',
      updatedAt: 1001,
    });
  });

  test.each([
    ['no author', 'text', '  ', { ok: false, error: 'clash.ui.authorRequired' }],
    ['an empty text', ' ', 'ana', { ok: false, error: 'empty' }],
  ])('%s adds nothing', (_, text, author, want) => {
    expect(withComment(new Map(), 'k', text, author, clock())).toEqual(want);
  });

  test('an author is cut to 200 characters', () => {
    const r = withComment(new Map(), 'k', 't', 'a'.repeat(300), clock());
    expect(r.ok && r.reviews.get('k')!.comments[0]!.author).toHaveLength(200);
  });
});

describe('stored reviews', () => {
  const doc = (reviews: unknown, schemaVersion = 1) => JSON.stringify({ schemaVersion, reviews });

  test.each<[string, string | null, Record<string, Partial<Review>>]>([
    ['nothing stored', null, {}],
    ['not JSON', '{reviews', {}],
    ['another schema version', doc({ k: { status: 'accepted' } }, 2), {}],
    ['an unknown status drops the entry', doc({ k: { status: 'done' } }), {}],
    [
      'an open review without comments is dropped',
      doc({ k: { status: 'open', comments: [] } }),
      {},
    ],
    [
      'comments with empty text are dropped',
      doc({ k: { status: 'skipped', comments: [{ text: ' ' }, { text: 'y', author: 'a' }] } }),
      { k: { status: 'skipped', comment: 'y' } },
    ],
    [
      'a legacy single comment reads as one comment "legacy"',
      doc({ k: { status: 'open', comment: 'old note' } }),
      { k: { comments: [{ id: 'legacy', text: 'old note', author: '' }] } },
    ],
  ])('%s', (_, text, want) => {
    const got = Object.fromEntries(parseReviews(text));
    expect(Object.keys(got)).toEqual(Object.keys(want));
    for (const [k, v] of Object.entries(want)) expect(got[k]).toMatchObject(v);
  });

  test.each([
    [-1, undefined],
    [8.64e15 + 1, undefined],
    [Number.MAX_VALUE, undefined],
    [0, 0],
    [8.64e15, 8.64e15],
  ])('a time stamp of %s reads as %s', (t, want) => {
    const r = parseReviews(
      doc({ k: { status: 'accepted', updatedAt: t, comments: [{ text: 'c', createdAt: t }] } }),
    ).get('k')!;
    expect(r.updatedAt).toBe(want);
    expect(r.comments[0]!.createdAt).toBe(want);
  });

  test('a stored comment longer than 2,000 characters reads cut', () => {
    const r = parseReviews(doc({ k: { status: 'open', comments: [{ text: 'y'.repeat(2500) }] } }));
    expect(r.get('k')!.comments[0]!.text).toHaveLength(2000);
  });

  test('what is saved reads back the same in a new store', () => {
    const storage = new MemoryStorage();
    const first = new ReviewStore(storage, clock());
    first.setStatus('a b c', 'resolved');
    first.addComment('a b c', '<b>bold</b>', 'ana');
    expect(new ReviewStore(storage).reviews.value).toEqual(first.reviews.value);
  });

  test('10,001 reviews are refused with the limit; a full store says so', () => {
    const many = new Map<string, Review>();
    for (let i = 0; i <= 10000; i++)
      many.set(`k${i}`, { status: 'accepted', comments: [], comment: '' });
    const storage = new MemoryStorage();
    expect(saveReviews(many, storage)).toEqual({
      ok: false,
      reason: 'too_many',
      message: 'Max 10000 clash reviews.',
    });
    many.delete('k0');
    expect(saveReviews(many, storage)).toEqual({ ok: true });
    storage.full = true;
    expect(saveReviews(many, storage)).toEqual({
      ok: false,
      reason: 'quota',
      message: 'Storage is full — reviews were not saved.',
    });
  });

  test('reviews that cannot be written as JSON give the serialise message', () => {
    const bad = { status: 'accepted', comments: [], comment: '', toJSON: () => 1n } as Review;
    expect(saveReviews(new Map([['k', bad]]), new MemoryStorage())).toEqual({
      ok: false,
      reason: 'serialize',
      message: 'Could not serialize clash reviews.',
    });
  });
});

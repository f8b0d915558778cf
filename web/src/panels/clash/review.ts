// Reviews of clashes: a status and a thread of comments per review key, kept in local storage.
// A review key names a clash by its rule and its two elements rather than by the run's clash id,
// so a review follows the clash into later runs.

import { signal, type ReadonlySignal } from '@preact/signals';
import type { ClashRecord, ClashSide, ReviewStatus, SaveResult } from './types';
import { REVIEW_STATUSES } from './types';

export const REVIEWS_KEY = 'ifcviewer.clash.reviews';
export const MAX_REVIEWS = 10000;
export const MAX_COMMENT_CHARS = 2000;
export const MAX_AUTHOR_CHARS = 200;
/** The largest time a Date can hold, in milliseconds. */
const MAX_TIME = 8.64e15;

export const REVIEW_MESSAGES = {
  tooMany: `Max ${MAX_REVIEWS} clash reviews.`,
  serialize: 'Could not serialize clash reviews.',
  quota: 'Storage is full — reviews were not saved.',
} as const;

export interface ReviewComment {
  id: string;
  text: string;
  author: string;
  createdAt?: number;
}

export interface Review {
  status: ReviewStatus;
  comments: ReviewComment[];
  /** The comment texts joined by line breaks. */
  comment: string;
  updatedAt?: number;
}

/** Review key → review. Only reviews worth keeping are in it. */
export type Reviews = ReadonlyMap<string, Review>;

// ---- review keys ----

const needsQuoting = (s: string) => s.startsWith('@') || /\s/.test(s);

/** Keys that stand for more than one element among these clashes (the same GlobalId in two
 * models, say): their side keys carry the element's global id as well. */
export function ambiguousKeys(clashes: readonly ClashRecord[]): Set<string> {
  const refs = new Map<string, number>();
  const out = new Set<string>();
  for (const c of clashes)
    for (const s of [c.a, c.b]) {
      const seen = refs.get(s.key);
      if (seen === undefined) refs.set(s.key, s.ref);
      else if (seen !== s.ref) out.add(s.key);
    }
  return out;
}

export function sideKey(side: Pick<ClashSide, 'key' | 'ref'>, ambiguous: ReadonlySet<string>) {
  if (!ambiguous.has(side.key) && !needsQuoting(side.key)) return side.key;
  return '@' + JSON.stringify([side.key, Number.isFinite(side.ref) ? side.ref : null]);
}

/** Rule and the two side keys, sorted; a part that could be misread (white space, a leading
 * "@") makes the whole key a JSON array instead. */
export function reviewKey(
  clash: Pick<ClashRecord, 'rule' | 'a' | 'b'>,
  ambiguous: ReadonlySet<string> = new Set(),
): string {
  const sides = [sideKey(clash.a, ambiguous), sideKey(clash.b, ambiguous)].sort();
  const parts = [clash.rule, ...sides];
  if (parts.some(needsQuoting)) return '@' + JSON.stringify(parts);
  return parts.join(' ');
}

// ---- normalising what is read ----

/** At most `max` characters, counting a surrogate pair as one so none is split. */
export function cutText(text: string, max: number): string {
  if (text.length <= max) return text;
  return Array.from(text).slice(0, max).join('');
}

function time(v: unknown): number | undefined {
  return typeof v === 'number' && Number.isFinite(v) && v >= 0 && v <= MAX_TIME ? v : undefined;
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function readComment(v: unknown, index: number): ReviewComment | null {
  if (!isRecord(v) || typeof v['text'] !== 'string') return null;
  const text = cutText(v['text'].trim(), MAX_COMMENT_CHARS);
  if (text === '') return null;
  const author = typeof v['author'] === 'string' ? cutText(v['author'], MAX_AUTHOR_CHARS) : '';
  const id = typeof v['id'] === 'string' && v['id'] !== '' ? v['id'] : `c${index}`;
  const createdAt = time(v['createdAt']);
  return createdAt === undefined ? { id, text, author } : { id, text, author, createdAt };
}

function makeReview(status: ReviewStatus, comments: ReviewComment[], updatedAt?: number): Review {
  const r: Review = { status, comments, comment: comments.map((c) => c.text).join('\n') };
  if (updatedAt !== undefined) r.updatedAt = updatedAt;
  return r;
}

const worthKeeping = (r: Review) => r.status !== 'open' || r.comments.length > 0;

/** One stored review, or null when it is broken or says nothing. */
export function readReview(v: unknown): Review | null {
  if (!isRecord(v)) return null;
  const status = v['status'] ?? 'open';
  if (typeof status !== 'string' || !(REVIEW_STATUSES as readonly string[]).includes(status))
    return null;
  let comments: ReviewComment[];
  if (Array.isArray(v['comments']))
    comments = v['comments']
      .map((c, i) => readComment(c, i))
      .filter((c): c is ReviewComment => c !== null);
  else if (typeof v['comment'] === 'string') {
    // Before threads, a review held one comment text.
    const legacy = readComment({ id: 'legacy', text: v['comment'] }, 0);
    comments = legacy ? [legacy] : [];
  } else comments = [];
  const review = makeReview(status as ReviewStatus, comments, time(v['updatedAt']));
  return worthKeeping(review) ? review : null;
}

/** The stored reviews; anything unreadable reads as no reviews. */
export function parseReviews(text: string | null): Map<string, Review> {
  const out = new Map<string, Review>();
  if (text === null) return out;
  let doc: unknown;
  try {
    doc = JSON.parse(text);
  } catch {
    return out;
  }
  if (!isRecord(doc) || doc['schemaVersion'] !== 1 || !isRecord(doc['reviews'])) return out;
  for (const [key, v] of Object.entries(doc['reviews'])) {
    if (out.size >= MAX_REVIEWS) break;
    const r = readReview(v);
    if (r) out.set(key, r);
  }
  return out;
}

export function loadReviews(storage: Storage | null = defaultStorage()): Map<string, Review> {
  if (!storage) return new Map();
  try {
    return parseReviews(storage.getItem(REVIEWS_KEY));
  } catch {
    return new Map();
  }
}

export function saveReviews(
  reviews: Reviews,
  storage: Storage | null = defaultStorage(),
): SaveResult {
  const kept = [...reviews].filter(([, r]) => worthKeeping(r));
  if (kept.length > MAX_REVIEWS)
    return { ok: false, reason: 'too_many', message: REVIEW_MESSAGES.tooMany };
  let text: string;
  try {
    text = JSON.stringify({ schemaVersion: 1, reviews: Object.fromEntries(kept) });
  } catch {
    return { ok: false, reason: 'serialize', message: REVIEW_MESSAGES.serialize };
  }
  try {
    if (!storage) throw new Error('no storage');
    storage.setItem(REVIEWS_KEY, text);
  } catch {
    return { ok: false, reason: 'quota', message: REVIEW_MESSAGES.quota };
  }
  return { ok: true };
}

function defaultStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

// ---- changes ----

export interface ReviewClock {
  now(): number;
  id(): string;
}

const systemClock: ReviewClock = { now: () => Date.now(), id: () => crypto.randomUUID() };

/** The reviews with `key` set to `status`; back to "open" with no comments, the entry goes. */
export function withStatus(
  reviews: Reviews,
  key: string,
  status: ReviewStatus,
  clock: ReviewClock = systemClock,
): Map<string, Review> {
  const out = new Map(reviews);
  const cur = reviews.get(key);
  const next = makeReview(status, cur?.comments ?? [], clock.now());
  if (worthKeeping(next)) out.set(key, next);
  else out.delete(key);
  return out;
}

export type CommentOutcome =
  | { ok: true; reviews: Map<string, Review> }
  | { ok: false; error: 'clash.ui.authorRequired' | 'empty' };

/** Appends a comment: trimmed, at most 2,000 characters, with its author (at most 200). */
export function withComment(
  reviews: Reviews,
  key: string,
  text: string,
  author: string,
  clock: ReviewClock = systemClock,
): CommentOutcome {
  const who = cutText(author.trim(), MAX_AUTHOR_CHARS);
  if (who === '') return { ok: false, error: 'clash.ui.authorRequired' };
  const body = cutText(text.trim(), MAX_COMMENT_CHARS);
  if (body === '') return { ok: false, error: 'empty' };
  const cur = reviews.get(key);
  const at = clock.now();
  const comment: ReviewComment = { id: clock.id(), text: body, author: who, createdAt: at };
  const out = new Map(reviews);
  out.set(key, makeReview(cur?.status ?? 'open', [...(cur?.comments ?? []), comment], at));
  return { ok: true, reviews: out };
}

export function statusOf(reviews: Reviews, key: string): ReviewStatus {
  return reviews.get(key)?.status ?? 'open';
}

/** The page's reviews as a signal, saved on every change. A failed save keeps the change in the
 * page and hands back the reason, for the panel to show. */
export class ReviewStore {
  private readonly s = signal<Reviews>(new Map());

  constructor(
    private readonly storage: Storage | null = defaultStorage(),
    private readonly clock: ReviewClock = systemClock,
  ) {
    this.s.value = loadReviews(storage);
  }

  get reviews(): ReadonlySignal<Reviews> {
    return this.s;
  }

  setStatus(key: string, status: ReviewStatus): SaveResult {
    this.s.value = withStatus(this.s.peek(), key, status, this.clock);
    return saveReviews(this.s.peek(), this.storage);
  }

  addComment(
    key: string,
    text: string,
    author: string,
  ): SaveResult | { ok: false; reason: 'invalid'; message: string } {
    const r = withComment(this.s.peek(), key, text, author, this.clock);
    if (!r.ok) return { ok: false, reason: 'invalid', message: r.error };
    this.s.value = r.reviews;
    return saveReviews(r.reviews, this.storage);
  }
}

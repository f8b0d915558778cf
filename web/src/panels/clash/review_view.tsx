// The review of the focused clash: its status, its comment thread and a form to add to it.
// Element names, comments and authors come from models and users, so they are only ever
// rendered as text nodes.

import { useState } from 'preact/hooks';
import { t } from '../../translations';
import type { ReviewStore } from './review';
import type { ClashStore } from './store';
import type { ClashRecord, ReviewStatus } from './types';
import { REVIEW_STATUSES } from './types';

export function ReviewBox(props: {
  reviews: ReviewStore;
  clash: ClashRecord;
  /** The clash's review key. */
  reviewKey: string;
  /** The author last used, remembered by the panel. */
  author?: string;
  onAuthor?(author: string): void;
}) {
  const { reviews, clash, reviewKey: key } = props;
  const review = reviews.reviews.value.get(key);
  const [text, setText] = useState('');
  const [author, setAuthor] = useState(props.author ?? '');
  const [error, setError] = useState<string | null>(null);
  const status = review?.status ?? 'open';
  const tell = (r: { ok: boolean; message?: string }) =>
    setError(r.ok ? null : r.message === undefined ? null : t(r.message));
  const add = (e: Event) => {
    e.preventDefault();
    const r = reviews.addComment(key, text, author);
    if (!r.ok && r.reason === 'invalid' && r.message === 'empty') return;
    tell(r);
    if (r.ok || r.reason !== 'invalid') {
      setText('');
      props.onAuthor?.(author);
    }
  };
  return (
    <section class="clash-review" data-review-key={key}>
      <div class="clash-review-pair">
        <span class="clash-review-side">
          {clash.a.tag} {clash.a.name}
        </span>
        {' ↔ '}
        <span class="clash-review-side">
          {clash.b.tag} {clash.b.name}
        </span>
      </div>
      <label class="clash-review-status">
        {t('clash.review.status')}{' '}
        <select
          value={status}
          onChange={(e) => tell(reviews.setStatus(key, e.currentTarget.value as ReviewStatus))}
        >
          {REVIEW_STATUSES.map((s) => (
            <option key={s} value={s}>
              {t(`clash.review.statuses.${s}`)}
            </option>
          ))}
        </select>
      </label>
      <ol class="clash-review-comments">
        {(review?.comments ?? []).map((c) => (
          <li key={c.id} class="clash-review-comment">
            <span class="clash-review-author">{c.author}</span>
            {c.createdAt !== undefined && (
              <time dateTime={new Date(c.createdAt).toISOString()}>
                {' '}
                {new Date(c.createdAt).toLocaleString()}
              </time>
            )}
            <p class="clash-review-text">{c.text}</p>
          </li>
        ))}
      </ol>
      <form class="clash-review-form" onSubmit={add}>
        <input
          class="clash-review-author-input"
          type="text"
          aria-label={t('clash.review.author')}
          placeholder={t('clash.review.author')}
          value={author}
          onInput={(e) => setAuthor(e.currentTarget.value)}
        />
        <textarea
          class="clash-review-text-input"
          aria-label={t('clash.review.comment')}
          placeholder={t('clash.review.comment')}
          value={text}
          onInput={(e) => setText(e.currentTarget.value)}
        />
        <button type="submit">{t('clash.review.addComment')}</button>
      </form>
      {error && (
        <div class="clash-review-error" role="alert">
          {error}
        </div>
      )}
    </section>
  );
}

/** Switches one review status in or out of the list's filter. */
export function toggleStatusFilter(store: Pick<ClashStore, 'statusFilter'>, status: ReviewStatus) {
  const next = new Set(store.statusFilter.peek());
  if (next.has(status)) next.delete(status);
  else next.add(status);
  store.statusFilter.value = next;
}

/** One checkbox per review status, with how many clashes of the run have it. */
export function StatusFilter(props: {
  store: ClashStore;
  clashes: readonly ClashRecord[];
  reviewOf(c: ClashRecord): ReviewStatus;
}) {
  const counts: Record<ReviewStatus, number> = { open: 0, accepted: 0, resolved: 0, skipped: 0 };
  for (const c of props.clashes) counts[props.reviewOf(c)]++;
  const on = props.store.statusFilter.value;
  return (
    <fieldset class="clash-status-filter">
      {REVIEW_STATUSES.map((s) => (
        <label key={s} data-status={s}>
          <input
            type="checkbox"
            checked={on.has(s)}
            onChange={() => toggleStatusFilter(props.store, s)}
          />
          {`${t(`clash.review.statuses.${s}`)} (${counts[s]})`}
        </label>
      ))}
    </fieldset>
  );
}

// What the review side adds to the clash panel: each clash's review status for the list, the
// list of the chosen revision category, the review box of the focused clash, the review status
// filter and the report strip. One review store and one baseline store per page.

import type { ComponentChildren } from 'preact';
import { saveBytes } from '../../platform/saves';
import { BaselineStore } from './baseline';
import { revisionClashes, revisionOf } from './compare';
import { viewerFrameShift } from './host';
import type { ReportDeps } from './report_actions';
import type { ReportModel } from './report_csv';
import { ReportBar } from './report_view';
import { ambiguousKeys, ReviewStore, reviewKey, statusOf } from './review';
import { ReviewBox, StatusFilter } from './review_view';
import type { ClashStore } from './store';
import type { ClashRecord, ReviewStatus, RunResult } from './types';

export interface ReviewParts {
  reviewOf(c: ClashRecord): ReviewStatus;
  /** The clashes the list starts from: the run's, or one revision category of it. */
  listOf(result: RunResult): readonly ClashRecord[];
  reviewBox(c: ClashRecord): ComponentChildren;
  reportBar(visible: readonly ClashRecord[]): ComponentChildren;
}

let pageReviews: ReviewStore | null = null;
let pageBaseline: BaselineStore | null = null;

export function pageReviewStores(): { reviews: ReviewStore; baseline: BaselineStore } {
  if (!pageReviews) pageReviews = new ReviewStore();
  if (!pageBaseline) {
    pageBaseline = new BaselineStore();
    void pageBaseline.load();
  }
  return { reviews: pageReviews, baseline: pageBaseline };
}

export function reviewParts(
  store: ClashStore,
  models: readonly { id: string; name: string; offset: number }[],
  stores: { reviews: ReviewStore; baseline: BaselineStore } = pageReviewStores(),
  save: ReportDeps['save'] = saveBytes,
  originShift: ReportDeps['originShift'] = () => viewerFrameShift(),
): ReviewParts {
  const { reviews, baseline } = stores;
  const result = store.result.value;
  const amb = ambiguousKeys(result?.clashes ?? []);
  const keyOf = (c: ClashRecord) => reviewKey(c, amb);
  const all = reviews.reviews.value;
  const byModel = new Map<string, ReportModel>(
    models.map((m) => [m.id, { name: m.name, offset: m.offset }]),
  );
  const names = Object.fromEntries(models.map((m) => [m.id, m.name]));
  const rev = revisionOf(result, names, baseline.baseline.value);
  const revision = rev.ok ? rev.revision : null;
  return {
    reviewOf: (c) => statusOf(all, keyOf(c)),
    listOf: (r) => revisionClashes(r, revision, store.revisionFilter.value),
    reviewBox: (c) => <ReviewBox reviews={reviews} clash={c} reviewKey={keyOf(c)} />,
    reportBar: (visible) => (
      <>
        {result && (
          <StatusFilter
            store={store}
            clashes={result.clashes}
            reviewOf={(c) => statusOf(all, keyOf(c))}
          />
        )}
        <ReportBar
          store={store}
          baseline={baseline}
          deps={{ save, reviews: all, models: byModel, visible, originShift }}
        />
      </>
    ),
  };
}

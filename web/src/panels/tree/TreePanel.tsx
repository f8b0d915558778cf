// The model tree panel: header with the count, search, view tabs, collapse and sort controls,
// the pinned hierarchy and the virtualised list of rows.

import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { editStore } from '../../data/edit_store';
import { parseSelection, selectedIds, selectionStore } from '../../data/stores/selection';
import { hubValue } from '../../platform/hub_keys';
import { t } from '../../translations';
import {
  activateRow,
  doubleClickRow,
  hoverRow,
  locate,
  modifiersOf,
  type ActionContext,
} from './actions';
import { expectsGeometry, isTreeElementClass } from './classes';
import type { HostModel } from './host';
import {
  ASSUMED_VIEWPORT,
  flattenRows,
  pinnedEntries,
  ROW_HEIGHT,
  windowOf,
  type PinnedEntry,
  type Row,
} from './rows';
import { findGlobalId, parseHashId, resolveHashId, type SearchResult } from './search';
import { SortKeyCache, type SortKey } from './sort';
import { containerChain } from './spatial';
import {
  setTreeSort,
  setTreeSticky,
  treeGroupMode,
  treeSearchText,
  treeSort,
  treeSticky,
} from './tree_state';
import { GROUP_MODES, type GroupMode, type TreeNode, type Trees } from './tree_types';
import { TreeRow } from './TreeRow';
import { HeaderButton } from './HeaderButton';

export interface TreePanelProps {
  trees: Trees;
  expanded: ReadonlySet<string>;
  onExpandedChange(next: Set<string>): void;
  models: readonly HostModel[];
  /** The current view's search, null while the box is empty. */
  search: SearchResult | null;
  /** The expansion "collapse to floor level" restores. */
  defaultExpansion(): Set<string>;
  openProperties(): void;
  onRemoveModel?: (modelId: string) => void;
  /** Saving and opening federation setups; the save is disabled while the reason is set. */
  onSaveFederation?: () => void;
  onOpenFederation?: () => void;
  saveFederationDisabledReason?: string | undefined;
  onClose?: () => void;
  annotationsDisabledReason?: string;
  annotationsVisible?: boolean;
  onToggleAnnotations?: () => void;
  /** Layers exist in some model though the layer view is not built yet. */
  layersPending?: boolean;
  /** Bumped when fetched records may change sort keys. */
  dataVersion?: number;
}

const TAB: Record<GroupMode, { key: string; icon: string }> = {
  spatial: { key: 'left.tabSpatial', icon: 'account_tree' },
  class: { key: 'left.tabClass', icon: 'category' },
  associations: { key: 'left.tabAssociations', icon: 'description' },
  groups: { key: 'left.tabGroups', icon: 'workspaces' },
  layers: { key: 'left.tabLayers', icon: 'layers' },
  classifications: { key: 'left.tabClassifications', icon: 'sell' },
};

const SORT_KEYS: { key: SortKey; label: string }[] = [
  { key: 'default', label: 'left.sortDefault' },
  { key: 'name', label: 'left.sortName' },
  { key: 'tag', label: 'left.sortTag' },
  { key: 'type', label: 'left.sortType' },
];

function tabShown(mode: GroupMode, trees: Trees, layersPending: boolean): boolean {
  if (mode === 'spatial') return true;
  const empty = (trees[mode].children?.length ?? 0) === 0;
  if (!empty) return true;
  if (mode === 'associations') return editStore.hasOverlayAssociations();
  if (mode === 'layers') return layersPending;
  return false;
}

/** The ids from the top of a built tree down to the first node of an element (it excluded). */
function pathTo(root: TreeNode, gid: number): string[] | null {
  const walk = (node: TreeNode, trail: string[]): string[] | null => {
    for (const c of node.children ?? []) {
      if (c.elementId === gid && c.kind !== 'Group') return trail;
      const found = walk(c, [...trail, c.id]);
      if (found) return found;
    }
    return null;
  };
  return walk(root, []);
}

function useViewport(ref: { current: HTMLElement | null }): number {
  const [height, setHeight] = useState(0);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => setHeight(el.clientHeight);
    measure();
    if (typeof ResizeObserver !== 'function') return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref]);
  return height > 0 ? height : ASSUMED_VIEWPORT;
}

export function TreePanel(props: TreePanelProps) {
  const { trees, expanded, models, search } = props;
  const mode = treeGroupMode.value;
  const text = treeSearchText.value;
  const sort = treeSort.value;
  const sticky = treeSticky.value;
  // Read through the page's own hub handles: a page booted again gets new ones.
  const sel = parseSelection(hubValue<unknown>('selection').value);
  void hubValue<unknown>('filter.groups').value;
  const scroller = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [sortOpen, setSortOpen] = useState(false);
  const viewport = useViewport(scroller);
  const anchor = useRef<number | null>(null);
  const localSelect = useRef<number | null>(null);
  const pendingScroll = useRef<number | null>(null);
  const layersPending = props.layersPending === true;

  const keys = useMemo(
    () =>
      new SortKeyCache((gid) => {
        const at = locate(models, gid);
        const v = at?.m.store?.getEntity(at.local)?.attributes[7];
        return typeof v === 'string' ? v : '';
      }),
    [models, props.dataVersion, editStore.version.value],
  );

  const root = trees[mode];
  const rows = useMemo(
    () => flattenRows(root, { expanded, keep: search?.keep ?? null, sort, keys }),
    [root, expanded, search, sort, keys],
  );

  // A view whose tab disappears gives way to the spatial view.
  useEffect(() => {
    if (!tabShown(mode, trees, layersPending)) treeGroupMode.value = 'spatial';
  }, [mode, trees, layersPending]);

  // A new view or search starts at the top.
  useEffect(() => {
    if (scroller.current) scroller.current.scrollTop = 0;
    setScrollTop(0);
  }, [mode, text]);

  const ctx: ActionContext = {
    models,
    rows,
    expanded,
    setExpanded: (next) => props.onExpandedChange(next),
    openProperties: props.openProperties,
  };

  // A new selection opens its ancestors and is scrolled into the middle of the list (a row
  // clicked here is already in view and stays put).
  const primary = sel.selectedId;
  const reveal = useRef<number | null>(null);
  useEffect(() => {
    if (primary !== null) {
      reveal.current = primary;
      pendingScroll.current = localSelect.current === primary ? null : primary;
    }
    localSelect.current = null;
  }, [primary]);

  // The ancestors open once the view holds the element (the class view is built later).
  useEffect(() => {
    const target = reveal.current;
    if (target === null || target !== primary) return;
    let ancestors: string[] | null = null;
    if (mode === 'spatial') {
      const movedUnder = editStore.reparentParent(target);
      const at = locate(models, movedUnder ?? target);
      if (at) {
        const chain = containerChain(at.m.store!, at.local, at.m.model.offset, at.m.fileNodeId);
        if (movedUnder !== null) chain.push(`el-${movedUnder}`);
        const tag = at.m.model.modelTag.trim();
        ancestors = tag ? [`tag-${tag}`, ...chain] : chain;
      }
    } else ancestors = pathTo(root, target);
    if (ancestors === null) return;
    reveal.current = null;
    if (ancestors.some((id) => !expanded.has(id)))
      props.onExpandedChange(new Set([...expanded, ...ancestors]));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [primary, mode, root, models]);

  useLayoutEffect(() => {
    const target = pendingScroll.current;
    const el = scroller.current;
    if (target === null || !el) return;
    const index = rows.findIndex((r) => r.node.elementId === target && r.node.kind !== 'Group');
    if (index < 0) return;
    pendingScroll.current = null;
    const top = Math.max(0, index * ROW_HEIGHT - viewport / 2 + ROW_HEIGHT / 2);
    el.scrollTop = top;
    setScrollTop(top);
  }, [rows, viewport]);

  const selectAndZoom = (gid: number) => {
    selectionStore.select(gid);
    selectionStore.requestFrame();
  };

  // Exactly 22 characters that are a loaded model's GlobalId select that element at once.
  useEffect(() => {
    const g = text.trim();
    if (g.length !== 22) return;
    const gid = findGlobalId(searchModels(models), g);
    if (gid === null) return;
    if (mode === 'spatial') treeGroupMode.value = 'class';
    selectAndZoom(gid);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [text]);

  const onSearchKey = (e: KeyboardEvent) => {
    if (e.key === 'Escape') {
      treeSearchText.value = '';
      return;
    }
    if (e.key !== 'Enter') return;
    e.preventDefault();
    const value = (e.currentTarget as HTMLInputElement).value;
    const sm = searchModels(models);
    const hash = parseHashId(value);
    const direct =
      hash !== null ? resolveHashId(sm, hash, editStore) : findGlobalId(sm, value.trim());
    if (direct !== null) {
      if (mode === 'spatial') treeGroupMode.value = 'class';
      selectAndZoom(direct);
      return;
    }
    if (!search) return;
    const first = rows.find(
      (r) => search.matches.has(r.node.id) && r.node.leaf && r.node.elementId !== undefined,
    );
    if (first) selectAndZoom(first.node.elementId!);
  };

  const selectedSet = new Set(selectedIds(sel));
  const activate = (index: number, e: MouseEvent | KeyboardEvent) => {
    const mods = modifiersOf(e);
    const gid = rows[index]?.node.elementId;
    if (gid !== undefined) localSelect.current = gid;
    activateRow(ctx, index, mods, anchor.current);
    if (!mods.shift) anchor.current = index;
  };
  const toggle = (index: number) => {
    const id = rows[index]?.node.id;
    if (!id) return;
    const next = new Set(expanded);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    props.onExpandedChange(next);
  };

  const modelOf = (row: Row) => models.find((m) => m.model.id === row.modelId) ?? null;
  const noGeometry = (row: Row): boolean => {
    const node = row.node;
    if (!node.leaf || node.elementId === undefined || node.spatial) return false;
    const m = modelOf(row) ?? locate(models, node.elementId)?.m ?? null;
    if (!m?.store || !m.model.geometryComplete || m.model.meshIds.has(node.elementId)) return false;
    return isTreeElementClass(m.store, node.kind) && expectsGeometry(m.store, node.kind);
  };

  const { start, end } = windowOf(rows.length, scrollTop, viewport);
  const count = search ? search.matches.size : (root.count ?? 0);

  const pinned: PinnedEntry[] =
    mode === 'spatial' && sticky && !search
      ? pinnedEntries(rows, scrollTop, (row) => {
          const m = modelOf(row);
          return m?.store ? m.store.getEntitiesByType(row.node.kind).length === 1 : false;
        })
      : [];
  // Brings a pinned row back into the list, just below the pinned levels above it.
  const scrollToRow = (index: number, pinnedAbove: number) => {
    const el = scroller.current;
    const top = Math.max(0, (index - pinnedAbove) * ROW_HEIGHT);
    if (el) el.scrollTop = top;
    setScrollTop(top);
  };

  return (
    <div class="tree-panel" data-view={mode}>
      <header class="tree-header">
        <h2 class="tree-title">{t('left.modelTree')}</h2>
        <span class="tree-count" data-tree-count>
          {count}
        </span>
        <span class="tree-header-buttons">
          {mode === 'spatial' ? (
            <>
              <HeaderButton
                action="collapse-floors"
                label={t('left.collapseFloors')}
                icon="unfold_less"
                onClick={() => {
                  props.onExpandedChange(props.defaultExpansion());
                  selectionStore.clear();
                }}
              />
              <HeaderButton
                action="collapse-files"
                label={t('left.collapseFiles')}
                icon="inventory_2"
                onClick={() => props.onExpandedChange(new Set())}
              />
            </>
          ) : (
            <HeaderButton
              action="collapse-groups"
              label={t('left.collapseGroups')}
              icon="unfold_less"
              onClick={() => props.onExpandedChange(new Set())}
            />
          )}
          {mode === 'spatial' ? (
            <HeaderButton
              action="pin"
              label={t('left.pinHierarchy')}
              icon="push_pin"
              active={sticky}
              pressed={sticky}
              onClick={() => setTreeSticky(!sticky)}
            />
          ) : null}
          {props.onOpenFederation ? (
            <HeaderButton
              action="open-federation"
              label={t('topbar.openFederation')}
              icon="folder_open"
              onClick={props.onOpenFederation}
            />
          ) : null}
          {props.onSaveFederation ? (
            <HeaderButton
              action="save-federation"
              label={props.saveFederationDisabledReason ?? t('topbar.saveFederation')}
              icon="save"
              disabled={props.saveFederationDisabledReason !== undefined}
              onClick={props.onSaveFederation}
            />
          ) : null}
          <span class="tree-sort">
            <HeaderButton
              action="sort"
              label={t('left.sortElements')}
              icon="sort"
              active={sort.key !== 'default'}
              expanded={sortOpen}
              onClick={() => setSortOpen(!sortOpen)}
            />
            {sortOpen ? (
              <div class="tree-sort-menu" role="menu">
                {SORT_KEYS.map((k) => (
                  <button
                    key={k.key}
                    type="button"
                    role="menuitemradio"
                    aria-checked={sort.key === k.key}
                    data-sort-key={k.key}
                    onClick={() => setTreeSort({ ...sort, key: k.key })}
                  >
                    {t(k.label)}
                  </button>
                ))}
                <hr />
                {(['asc', 'desc'] as const).map((dir) => (
                  <button
                    key={dir}
                    type="button"
                    role="menuitemradio"
                    aria-checked={sort.dir === dir}
                    data-sort-dir={dir}
                    onClick={() => setTreeSort({ ...sort, dir })}
                  >
                    {t(dir === 'asc' ? 'left.sortAsc' : 'left.sortDesc')}
                  </button>
                ))}
              </div>
            ) : null}
          </span>
          {props.onClose ? (
            <HeaderButton
              action="close"
              label={t('left.close')}
              icon="close"
              onClick={props.onClose}
            />
          ) : null}
        </span>
      </header>
      <input
        class="tree-search"
        type="search"
        value={text}
        placeholder={t('left.searchPlaceholder')}
        aria-label={t('left.searchPlaceholder')}
        onInput={(e) => {
          treeSearchText.value = (e.currentTarget as HTMLInputElement).value;
        }}
        onKeyDown={onSearchKey}
      />
      <nav class="tree-tabs" role="tablist">
        {GROUP_MODES.filter((m) => tabShown(m, trees, layersPending)).map((m) => (
          <button
            key={m}
            type="button"
            role="tab"
            class={m === mode ? 'tree-tab active' : 'tree-tab'}
            aria-selected={m === mode}
            data-view={m}
            onClick={() => {
              treeGroupMode.value = m;
            }}
          >
            <span class="tree-icon" data-icon={TAB[m].icon} aria-hidden="true" />
            {t(TAB[m].key)}
          </button>
        ))}
      </nav>
      <div class="tree-list">
        {pinned.length > 0 ? (
          <div class="tree-pinned">
            {pinned.map((entry, position) => (
              <PinnedLine
                key={rows[entry.index]!.node.id}
                rows={rows}
                entry={entry}
                onScroll={() => scrollToRow(entry.index, position)}
                onCollapse={() => {
                  const next = new Set(expanded);
                  next.delete(rows[entry.index]!.node.id);
                  props.onExpandedChange(next);
                  scrollToRow(entry.index, position);
                }}
              />
            ))}
          </div>
        ) : null}
        <div
          class="tree-scroll"
          role="tree"
          ref={scroller}
          onScroll={(e) => setScrollTop((e.currentTarget as HTMLElement).scrollTop)}
        >
          <div class="tree-rows" style={{ height: `${rows.length * ROW_HEIGHT}px` }}>
            {rows.slice(start, end).map((row, i) => {
              const index = start + i;
              const node = row.node;
              const selected =
                node.kind === 'File'
                  ? sel.selectedFileModelId !== null && sel.selectedFileModelId === node.modelId
                  : node.elementId !== undefined &&
                    node.kind !== 'Group' &&
                    selectedSet.has(node.elementId);
              return (
                <TreeRow
                  key={node.id}
                  row={row}
                  index={index}
                  top={index * ROW_HEIGHT}
                  selected={selected}
                  expanded={search ? rows[index + 1]?.parent === index : expanded.has(node.id)}
                  needle={search ? text : ''}
                  ctx={ctx}
                  model={node.kind === 'File' ? modelOf(row) : null}
                  noGeometry={noGeometry(row)}
                  annotationsDisabledReason={props.annotationsDisabledReason}
                  annotationsVisible={props.annotationsVisible}
                  onToggleAnnotations={props.onToggleAnnotations}
                  onActivate={activate}
                  onDoubleClick={(index) => doubleClickRow(ctx, index)}
                  onHover={(index) => hoverRow(index === null ? null : (rows[index]?.node ?? null))}
                  onToggle={toggle}
                  onRemoveModel={props.onRemoveModel}
                />
              );
            })}
          </div>
        </div>
      </div>
    </div>
  );
}

function searchModels(models: readonly HostModel[]) {
  return models
    .filter((m) => m.store !== null)
    .map((m) => ({ store: m.store!, offset: m.model.offset, fileNodeId: m.fileNodeId }));
}

function PinnedLine(props: {
  rows: readonly Row[];
  entry: PinnedEntry;
  onScroll(): void;
  onCollapse(): void;
}) {
  const { rows, entry } = props;
  const row = rows[entry.index]!;
  const parts = [row.node.label, ...entry.crumbs.map((i) => rows[i]!.node.label)];
  const line = useRef<HTMLSpanElement>(null);
  const [folded, setFolded] = useState(false);
  useLayoutEffect(() => {
    setFolded(false);
  }, [parts.join('\u0000')]);
  useLayoutEffect(() => {
    const el = line.current;
    if (el && !folded && parts.length > 2 && el.scrollWidth > el.clientWidth) setFolded(true);
  });
  const hidden = parts.slice(1, -1);
  const shown = folded ? [parts[0]!, '…', parts[parts.length - 1]!] : parts;
  return (
    <div class="tree-pinned-entry" style={{ paddingLeft: `${8 + 18 * row.depth}px` }}>
      <button
        type="button"
        class="tree-toggle"
        title={t('left.collapseLevel')}
        aria-label={t('left.collapseLevel')}
        onClick={props.onCollapse}
      >
        <span class="tree-caret open" aria-hidden="true" />
      </button>
      <span
        class="tree-pinned-label"
        ref={line}
        role="button"
        tabIndex={0}
        title={t('left.scrollToLevel')}
        onClick={props.onScroll}
        onKeyDown={(e) => {
          if (e.key === 'Enter' || e.key === ' ') {
            e.preventDefault();
            props.onScroll();
          }
        }}
      >
        {shown.map((p, i) => (
          <span
            key={i}
            class={p === '…' && folded && i === 1 ? 'tree-crumb tree-crumb-more' : 'tree-crumb'}
            title={folded && i === 1 ? hidden.join(' › ') : undefined}
          >
            {p}
          </span>
        ))}
      </span>
    </div>
  );
}

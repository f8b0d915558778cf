// One row of the tree: toggle, icon, label with its class, level data and the row's buttons.

import { editStore } from '../../data/edit_store';
import { hiddenStore } from '../../data/stores/hidden';
import { isolationStore } from '../../data/stores/isolation';
import { capText } from '../../platform/text_cap';
import { t, tf } from '../../translations';
import {
  categoryHidden,
  isolateIds,
  isolateLevel,
  levelIsolation,
  modifiersOf,
  offersIsolate,
  offersSelectAll,
  selectAllIn,
  toggleCategory,
  type ActionContext,
} from './actions';
import { Highlight } from './Highlight';
import type { HostModel } from './host';
import { ROW_HEIGHT, type Row } from './rows';
import { TREE_DEPTH_CAP } from './spatial';
import { DEPTH_NOTICE } from './tree_types';

export interface RowProps {
  row: Row;
  index: number;
  top: number;
  selected: boolean;
  expanded: boolean;
  needle: string;
  ctx: ActionContext;
  model: HostModel | null;
  noGeometry: boolean;
  annotationsDisabledReason?: string | undefined;
  annotationsVisible?: boolean | undefined;
  onToggleAnnotations?: (() => void) | undefined;
  onActivate(index: number, e: MouseEvent | KeyboardEvent): void;
  onDoubleClick(index: number): void;
  onHover(index: number | null): void;
  onToggle(index: number): void;
  onRemoveModel?: ((modelId: string) => void) | undefined;
}

function RowButton(props: {
  label: string;
  icon: string;
  onPress: (e: MouseEvent) => void;
  active?: boolean;
  disabled?: boolean;
  name: string;
}) {
  return (
    <button
      type="button"
      class={props.active ? 'tree-row-button active' : 'tree-row-button'}
      data-action={props.name}
      title={props.label}
      aria-label={props.label}
      aria-pressed={props.active === undefined ? undefined : props.active}
      disabled={props.disabled}
      onClick={(e) => {
        e.stopPropagation();
        props.onPress(e);
      }}
      onDblClick={(e) => e.stopPropagation()}
    >
      <span class="tree-icon" data-icon={props.icon} aria-hidden="true" />
    </button>
  );
}

function layersTitle(model: HostModel): string {
  const layers = model.model.nativeIfcxLayers ?? [];
  const lines = layers.map((l, i) => `${i + 1}. ${l.name || l.path}${l.enabled ? '' : ' — off'}`);
  return [t('left.composedFrom'), ...lines].join('\n');
}

export function TreeRow(props: RowProps) {
  const { row, index, ctx, model } = props;
  const node = row.node;
  const isolateLabel = t('left.isolate');
  const clearLabel = t('left.clearIsolation');
  const buttons = [];

  if (offersSelectAll(node))
    buttons.push(
      <RowButton
        key="select"
        name="select-all"
        icon="select_all"
        label={t('left.selectAll')}
        onPress={(e) => selectAllIn(ctx, node, modifiersOf(e))}
      />,
    );
  if (offersIsolate(node)) {
    const on = isolationStore.has(levelIsolation(ctx, node).key);
    buttons.push(
      <RowButton
        key="isolate"
        name="isolate"
        icon="filter_center_focus"
        active={on}
        label={on ? clearLabel : isolateLabel}
        onPress={(e) => isolateLevel(ctx, node, modifiersOf(e))}
      />,
    );
  } else if (node.groupIds && node.groupIds.length > 0 && node.kind !== 'File') {
    const on = isolationStore.has(node.id);
    buttons.push(
      <RowButton
        key="isolate-group"
        name="isolate-group"
        icon="filter_center_focus"
        active={on}
        label={on ? clearLabel : isolateLabel}
        onPress={(e) => isolateIds(node.id, node.groupIds!, node.label, modifiersOf(e))}
      />,
    );
  }
  if (node.kind === 'ClassGroup') {
    const hidden = categoryHidden(node);
    buttons.push(
      <RowButton
        key="category"
        name="category"
        icon={hidden ? 'visibility_off' : 'visibility'}
        label={hidden ? t('left.showCategory') : t('left.hideCategory')}
        onPress={() => toggleCategory(node)}
      />,
    );
    if (node.id === 'cls-IfcAnnotation') {
      const reason = props.annotationsDisabledReason;
      const visible = props.annotationsVisible === true;
      buttons.push(
        <RowButton
          key="annotations"
          name="annotations"
          icon="numbers"
          active={visible}
          disabled={reason !== undefined || !props.onToggleAnnotations}
          label={reason ?? (visible ? t('left.hideAnnotations') : t('left.showAnnotations'))}
          onPress={() => props.onToggleAnnotations?.()}
        />,
      );
    }
  }
  if (node.kind === 'File' && model) {
    const meshIds = model.model.meshIds;
    const real = hiddenStore.realMeshIdsOf(meshIds);
    const on = isolationStore.has(node.id);
    const hidden = hiddenStore.isModelHidden(meshIds);
    buttons.push(
      <RowButton
        key="isolate-model"
        name="isolate-model"
        icon="filter_center_focus"
        active={on}
        label={on ? clearLabel : isolateLabel}
        onPress={(e) => isolateIds(node.id, real, node.label, modifiersOf(e))}
      />,
      <RowButton
        key="hide-model"
        name="hide-model"
        icon={hidden ? 'visibility_off' : 'visibility'}
        label={hidden ? t('left.showModel') : t('left.hideModel')}
        onPress={() => hiddenStore.setModelHidden(meshIds, !hidden)}
      />,
    );
    if (props.onRemoveModel)
      buttons.push(
        <RowButton
          key="remove"
          name="remove-model"
          icon="close"
          label={t('left.removeModel')}
          onPress={() => props.onRemoveModel?.(model.model.id)}
        />,
      );
  }

  const classes = ['tree-row'];
  if (props.selected) classes.push('selected');
  if (node.kind === 'File') classes.push('tree-row-file');
  if (node.elementId !== undefined && editStore.isDeleted(node.elementId)) classes.push('deleted');
  const tag = node.kind === 'File' ? (model?.model.modelTag.trim() ?? '') : '';
  const layered = node.kind === 'File' && (model?.model.nativeIfcxLayers?.length ?? 0) > 0;

  return (
    <div
      class={classes.join(' ')}
      role="treeitem"
      tabIndex={0}
      aria-level={row.depth + 1}
      aria-selected={props.selected}
      aria-expanded={node.hasChildren ? props.expanded : undefined}
      data-node-id={node.id}
      style={{
        top: `${props.top}px`,
        height: `${ROW_HEIGHT}px`,
        paddingLeft: `${8 + 18 * row.depth}px`,
      }}
      onClick={(e) => {
        // The second click of a double click belongs to the double-click handler.
        if (e.detail > 1) return;
        props.onActivate(index, e);
      }}
      onDblClick={() => props.onDoubleClick(index)}
      onKeyDown={(e) => {
        if (e.key !== 'Enter' && e.key !== ' ') return;
        if (e.target !== e.currentTarget) return;
        e.preventDefault();
        props.onActivate(index, e);
      }}
      onMouseEnter={() => props.onHover(index)}
      onMouseLeave={() => props.onHover(null)}
    >
      {node.hasChildren ? (
        <button
          type="button"
          class="tree-toggle"
          aria-label={capText(node.label)}
          onClick={(e) => {
            e.stopPropagation();
            props.onToggle(index);
          }}
          onDblClick={(e) => e.stopPropagation()}
        >
          <span class={props.expanded ? 'tree-caret open' : 'tree-caret'} aria-hidden="true" />
        </button>
      ) : (
        <span class="tree-toggle-space" />
      )}
      <span class="tree-icon" data-icon={node.icon} aria-hidden="true" />
      <span class="tree-text">
        <span class="tree-label">
          {node.kind === DEPTH_NOTICE ? (
            <span class="tree-notice">{tf('left.tooDeep', { levels: TREE_DEPTH_CAP })}</span>
          ) : (
            <Highlight label={capText(node.label)} needle={props.needle} />
          )}
        </span>
        {node.classLabel || node.elev ? (
          <span class="tree-meta">
            {node.classLabel ? <span class="tree-class">{node.classLabel}</span> : null}
            {node.elev ? <span class="tree-elev">{node.elev}</span> : null}
          </span>
        ) : null}
      </span>
      {props.noGeometry ? (
        <span class="tree-nogeo" title={t('left.noGeometry')} aria-label={t('left.noGeometry')}>
          ∅
        </span>
      ) : null}
      {layered && model ? (
        <span class="tree-badge" title={layersTitle(model)}>
          {model.model.nativeIfcxLayers!.length}
        </span>
      ) : null}
      {tag ? (
        <span class="tree-tag" title={t('left.tagTitle')}>
          {tag}
        </span>
      ) : null}
      {node.count !== undefined && node.hasChildren ? (
        <span class="tree-row-count">{node.count}</span>
      ) : null}
      {buttons.length > 0 ? <span class="tree-row-buttons">{buttons}</span> : null}
    </div>
  );
}

// A side of the native layout: the rail of panel buttons, the resizer and the active panel. The
// side's web view is shown only while a panel is open and a model is loaded, and the native
// layout is told the panel's width whenever it changes.

import { useEffect, useRef, useState } from 'preact/hooks';
import { t } from '../../translations';
import { hubValue } from '../../platform/hub_keys';
import { invoke } from '../../platform/ipc';
import { FilterPanel } from '../../panels/filter/FilterPanel';
import { FilterExplainButton } from './FilterExplain';
import { TreeMount } from '../../panels/tree/TreeMount';
import { PropertiesHost } from '../../panels/properties/PropertiesHost';
import { StandInPanel } from '../../panels/pending/standins';
import { BcfMount } from '../../panels/bcf/BcfMount';
import { ClashMount } from '../../panels/clash/ClashMount';
import { IdsMount } from '../../panels/ids/IdsMount';
import { ColorizePanel } from '../../panels/colorize/ColorizePanel';
import { AssignPanel } from '../../panels/colorize/AssignPanel';
import { LabelsPanel } from '../../panels/labels/LabelsPanel';
import { TablesMount } from '../../panels/tables/TablesMount';
import { StructurePanel } from '../../panels/structure/StructurePanel';
import { BsddPanel } from '../../panels/structure/BsddPanel';
import { AiPanel } from '../../panels/assistant/AiPanel';
import { activeId, activeKey, setActive, sideOffers } from '../../platform/dock/dock_state';
import { postNotice } from '../../platform/features/notice/state';
import { errorText } from '../../platform/ipc';
import { DockRail } from '../dock/DockRail';
import { PluginPanel } from '../dock/PluginPanel';
import {
  close,
  closeMarketplace,
  definitionFor,
  marketplaceSide,
  open as openPanel,
  PLUGIN_PREFIX,
} from '../dock/registry';
import { commandsBuilt } from '../../platform/stand_in_commands';
import {
  CLASH_DEFAULT_WIDTH,
  clampStandard,
  effectiveClash,
  KEY_STEP,
  persistWidth,
  referenceWidth,
  storedWidth,
  type Side,
} from '../../platform/dock/panel_width';

// The built panels; every other id still shows its stand-in.
function PanelBody(props: { id: string }) {
  switch (props.id) {
    case 'tree':
      return <TreeMount />;
    case 'filter':
      return <FilterPanel runExtras={<FilterExplainButton />} />;
    case 'properties':
      return <PropertiesHost />;
    case 'bcf':
      return <BcfMount />;
    case 'clash':
      return <ClashMount />;
    case 'ids':
      return <IdsMount />;
    case 'color':
      return <ColorizePanel />;
    case 'associate':
      return <AssignPanel />;
    case 'labels':
      return <LabelsPanel />;
    case 'tables':
      return <TablesMount />;
    case 'structure':
      return <StructurePanel />;
    case 'bsdd':
      return <BsddPanel />;
    case 'ai':
      return <AiPanel />;
    default:
      if (props.id.startsWith(PLUGIN_PREFIX)) return <PluginPanel id={props.id} />;
      return <StandInPanel id={props.id} />;
  }
}

function requestMarketplace(side: Side): void {
  const request = hubValue<unknown>('marketplace.request');
  const seq = (request.signal.peek() as { seq?: unknown } | null)?.seq;
  request.value = { side, seq: (typeof seq === 'number' && Number.isFinite(seq) ? seq : 0) + 1 };
  invoke('marketplace_window_open', { side }).catch((err: unknown) =>
    postNotice(`${t('dock.marketplace.notOpened')}${errorText(err)}`),
  );
}

export function SidePanel(props: { side: Side }) {
  const { side } = props;
  const active = activeId(activeKey(side).value);
  const records = hubValue<unknown>('models').value;
  const modelCount = Array.isArray(records) ? records.length : 0;
  const reference = referenceWidth(hubValue<unknown>('window').value, window.innerWidth);
  const [standard, setStandard] = useState(() => storedWidth(side));
  const [clash, setClash] = useState(CLASH_DEFAULT_WIDTH);
  const drag = useRef<{ pointer: number; x: number; width: number } | null>(null);

  const isClash = active === 'clash';
  const width = isClash ? effectiveClash(clash, reference) : clampStandard(standard, reference);
  // The width as last set, for key presses that come faster than renders.
  const current = useRef(width);
  current.current = width;
  // A plugin id names a panel only while the plugin is registered in this run.
  const offered =
    active === null ||
    (sideOffers(side, active) &&
      (!active.startsWith(PLUGIN_PREFIX) || definitionFor(active) !== null));
  const open = active !== null && offered;

  useEffect(() => {
    if (!offered) setActive(side, null);
  }, [side, offered]);

  // The marketplace is a surface of its own here: the rail's request is handed to the program,
  // with a new sequence number so that a marketplace already open takes the new side.
  const market = marketplaceSide.value;
  useEffect(() => {
    if (market === null) return;
    closeMarketplace();
    requestMarketplace(market);
  }, [market]);

  useEffect(() => {
    invoke('native_spike_set_panel', { side, open: open && modelCount > 0 }).catch((err: unknown) =>
      console.warn('[native-layout] panel resize failed', err),
    );
  }, [side, active, open, modelCount]);

  useEffect(() => {
    if (!open) return;
    invoke('native_panel_width', { side, width }).catch((err: unknown) =>
      console.warn('[native-layout] panel width not applied', err),
    );
  }, [side, open, width]);

  // Sets the width the resizer asks for, under the rules of the panel shown.
  const resize = (next: number): number => {
    const w = isClash ? effectiveClash(next, reference) : clampStandard(next, reference);
    if (isClash) setClash(w);
    else setStandard(w);
    current.current = w;
    return w;
  };
  const persist = (w: number): void => {
    if (!isClash) persistWidth(side, w);
  };
  const sign = side === 'left' ? 1 : -1;

  const onPointerDown = (e: PointerEvent): void => {
    if (e.button !== 0) return;
    (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
    drag.current = { pointer: e.pointerId, x: e.screenX, width };
    e.preventDefault();
  };
  const onPointerMove = (e: PointerEvent): void => {
    const d = drag.current;
    if (!d || d.pointer !== e.pointerId) return;
    resize(d.width + sign * (e.screenX - d.x));
  };
  const onPointerEnd = (e: PointerEvent): void => {
    const d = drag.current;
    if (!d || d.pointer !== e.pointerId) return;
    drag.current = null;
    (e.currentTarget as Element).releasePointerCapture?.(e.pointerId);
    persist(resize(d.width + sign * (e.screenX - d.x)));
  };
  const onKeyDown = (e: KeyboardEvent): void => {
    const step = e.key === 'ArrowRight' ? KEY_STEP : e.key === 'ArrowLeft' ? -KEY_STEP : 0;
    if (step === 0) return;
    e.preventDefault();
    persist(resize(current.current + sign * step));
  };

  // A click toggles against what the rail shows, so a second click that lands before the page
  // has drawn the first one's panel opens it again rather than closing it.
  const shown = open ? active : null;
  const rail = (
    <DockRail
      side={side}
      active={shown}
      offers={(id) => sideOffers(side, id)}
      onToggle={(id) => (id === shown ? close(id) : openPanel(id, side))}
      canAdd={commandsBuilt('marketplace_window_open')}
    />
  );
  const body = open ? (
    <section
      class={`native-side-body native-side-body-${side} panel-${side}`}
      style={{ gridArea: side, width: `${width}px` }}
      data-panel={active}
    >
      <PanelBody id={active!} />
      <div
        class={`native-resizer native-resizer-${side}`}
        role="separator"
        aria-orientation="vertical"
        aria-label={t('dock.resize')}
        aria-valuenow={width}
        tabIndex={0}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerEnd}
        onPointerCancel={onPointerEnd}
        onKeyDown={onKeyDown}
      />
    </section>
  ) : null;
  return (
    <>
      {rail}
      {body}
    </>
  );
}

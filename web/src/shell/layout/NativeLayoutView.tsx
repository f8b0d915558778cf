// The root view every native-layout role shares: one grid per role around the strip or side it
// shows, and the role's start steps, stopped again when the page goes.

import { useLayoutEffect } from 'preact/hooks';
import { SettingsPanel } from '../../panels/settings/SettingsPanel';
import { hubValue } from '../../platform/hub_keys';
import type { LayoutRole } from '../roles';
import { SidePanel } from './SidePanel';
import { startRole } from './start_steps';
import { StatusStrip } from './StatusStrip';
import { ToolStrip } from './ToolStrip';
import { TopStrip } from './TopStrip';

function RoleContent(props: { role: LayoutRole }) {
  switch (props.role) {
    case 'left':
      return <SidePanel side="left" />;
    case 'right':
      return <SidePanel side="right" />;
    case 'top':
      return <TopStrip />;
    case 'bottom':
      return <StatusStrip />;
    case 'tools':
      return <ToolStrip />;
    case 'settings':
      return <SettingsPanel />;
  }
}

/** The root classes of a role's view. */
export function rootClass(role: LayoutRole, memoryAdvice: boolean): string {
  const base = `app-shell native-panel native-panel-${role}`;
  return role === 'bottom' && memoryAdvice ? `${base} native-panel-advice` : base;
}

export function NativeLayoutView(props: { layout: LayoutRole; framed?: boolean }) {
  const role = props.layout;
  // A layout effect, so the steps stop as the page unmounts, before its hub keys are forgotten.
  useLayoutEffect(() => startRole(role), [role]);
  const advice = role === 'bottom' && hubValue<unknown>('renderer.memoryAdvice').value != null;
  return (
    <div class={rootClass(role, advice)} data-native-layout={role}>
      <RoleContent role={role} />
    </div>
  );
}

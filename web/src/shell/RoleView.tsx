// The root view of every role but the main window, which boots through its own path.

import { ExportWindow } from '../panels/export/ExportWindow';
import { TablesWindow } from '../panels/tables/TablesWindow';
import { NativeLayoutView } from './layout/NativeLayoutView';
import type { Role } from './roles';
import { Backdrop } from './surfaces/Backdrop';
import { DeleteConfirm } from './surfaces/DeleteConfirm';
import { Marketplace } from './surfaces/Marketplace';
import { Popup, ToolWindow, UpdatePrompt } from './surfaces/SecondaryViews';
import { SurfaceFrame } from './surfaces/SurfaceFrame';

export function RoleView(props: { role: Exclude<Role, { kind: 'main' }>; embedded: boolean }) {
  const { role } = props;
  switch (role.kind) {
    case 'backdrop':
      return <Backdrop />;
    case 'surface':
      return <SurfaceFrame surface={role.surface} embedded={props.embedded} />;
    case 'marketplace':
      return <Marketplace side={role.side} />;
    case 'update':
      return <UpdatePrompt embedded={props.embedded} />;
    case 'tables':
      return <TablesWindow />;
    case 'export':
      return <ExportWindow />;
    case 'edit-confirm':
      return <DeleteConfirm embedded={props.embedded} />;
    case 'tool':
      return <ToolWindow tool={role.tool} />;
    case 'popup':
      return <Popup id={role.id} embedded={props.embedded} />;
    case 'layout':
      return <NativeLayoutView layout={role.layout} />;
  }
}

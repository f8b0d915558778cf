// One strip or side panel of the native renderer's window layout. The panels themselves come with
// their features; until then each role shows what it is and that it is not available yet.

import { PendingPanel } from '../../panels/pending/PendingPanel';
import type { LayoutRole } from '../roles';

const TITLE_KEY: Record<LayoutRole, string> = {
  left: 'dock.side.left',
  right: 'dock.side.right',
  top: 'dock.side.top',
  bottom: 'dock.side.bottom',
  tools: 'dock.side.tools',
  settings: 'settings.title',
};

export function NativeLayoutView(props: { layout: LayoutRole; framed?: boolean }) {
  return (
    <div class="native-layout" data-native-layout={props.layout}>
      <PendingPanel {...(props.framed ? {} : { titleKey: TITLE_KEY[props.layout] })} />
    </div>
  );
}

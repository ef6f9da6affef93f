import {
  Button,
  Toast,
  ToastTitle,
  ToastTrigger,
  Toaster,
  type ToastIntent,
  useToastController,
} from "@fluentui/react-components";
import { Dismiss12Regular } from "@fluentui/react-icons";
import type { ReactNode } from "react";

export const TOASTER_ID = "toaster";
export type DispatchToast = ReturnType<typeof useToastController>["dispatchToast"];

/** The window's one toaster: at the top, 3 s per toast, paused under the pointer and while unfocused. */
export function AppToaster() {
  return <Toaster toasterId={TOASTER_ID} position="top" timeout={3000} pauseOnHover pauseOnWindowBlur />;
}

export function useAppToast(): DispatchToast {
  return useToastController(TOASTER_ID).dispatchToast;
}

function showToast(dispatch: DispatchToast, content: ReactNode, intent: ToastIntent): void {
  dispatch(
    <Toast>
      <ToastTitle
        action={
          <ToastTrigger>
            <Button appearance="transparent" size="small" aria-label="Dismiss" icon={<Dismiss12Regular />} />
          </ToastTrigger>
        }
      >
        {content}
      </ToastTitle>
    </Toast>,
    { intent },
  );
}

export function showErrorToast(dispatch: DispatchToast, content: ReactNode): void {
  showToast(dispatch, content, "error");
}

export function showSuccessToast(dispatch: DispatchToast, content: ReactNode): void {
  showToast(dispatch, content, "success");
}

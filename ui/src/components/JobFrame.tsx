/**
 * The frame of a dialog or pane that runs one back-end job: its title, its
 * form, the start/cancel button, and below the form the job's progress, its
 * failure and its result.
 * - A dialog holds the button in its footer, after a close button that shows
 *   while no job runs; it does not close while the job runs.
 * - A pane holds the button in a row of its own below the form.
 */
import "./jobFrame.css";

import type { ReactNode } from "react";

import type { JobProgress } from "../api";
import { Button } from "./Button";
import { ErrorBox } from "./ErrorBox";
import { JobButton, type JobButtonProps } from "./JobButton";
import { JobProgressBar } from "./JobProgressBar";
import { Modal } from "./Modal";

/** The job a frame runs: its button, its latest progress and its failure. */
export interface FrameJob extends JobButtonProps {
  progress: JobProgress | null;
  progressLabel: string;
  /** Whether the progress bar shows; while the job runs unless told otherwise. */
  progressShown?: boolean;
  /** The failure's text; "" when there is none. */
  failure: string;
}

export type JobFrameLayout =
  | {
      kind: "dialog";
      width: number;
      closeLabel: string;
      onClose: () => void;
      /** The class of the element that holds the form and the outcome. */
      bodyClassName: string;
    }
  | { kind: "pane"; description: string };

export interface JobFrameProps {
  title: string;
  testId: string;
  layout: JobFrameLayout;
  job: FrameJob;
  /** Whether the start/cancel button shows; always unless told otherwise. */
  buttonShown?: boolean;
  /** What the job left to show, below its failure. */
  result?: ReactNode;
  /** The form. */
  children: ReactNode;
}

export function JobFrame({ title, testId, layout, job, buttonShown = true, result, children }: JobFrameProps) {
  const { progress, progressLabel, progressShown = job.running, failure, ...controls } = job;
  const button = buttonShown && <JobButton {...controls} />;
  const outcome = (
    <>
      {progressShown && <JobProgressBar progress={progress} label={progressLabel} active={job.running} />}
      <ErrorBox text={failure} />
      {result}
    </>
  );

  if (layout.kind === "pane") {
    return (
      <section className="job-pane" aria-label={title} data-testid={testId}>
        <h3 className="job-pane-title">
          {title} <span className="muted">{layout.description}</span>
        </h3>
        {children}
        {buttonShown && <div className="job-actions">{button}</div>}
        {outcome}
      </section>
    );
  }
  const { width, closeLabel, onClose, bodyClassName } = layout;
  return (
    <Modal
      title={title}
      width={width}
      testId={testId}
      onClose={() => {
        if (!job.running) onClose();
      }}
      footer={
        <>
          {!job.running && <Button label={closeLabel} onClick={onClose} />}
          {button}
        </>
      }
    >
      <div className={bodyClassName}>
        {children}
        {outcome}
      </div>
    </Modal>
  );
}

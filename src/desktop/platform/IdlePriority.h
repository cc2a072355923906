#pragma once

/// Lets the calling thread run only on a core that has nothing else to do
/// (Linux's SCHED_IDLE): work that may come late, such as file tags, then
/// never slows down the work it accompanies. Returns false where the system
/// refuses; the thread then keeps its priority. A thread without special
/// rights cannot take its priority back.
bool runCallingThreadOnlyWhenIdle();

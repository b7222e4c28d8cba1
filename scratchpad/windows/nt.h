// The native (ntdll) calls the backend makes that mingw's winternl.h does
// not declare, with the constants they take, as the Windows Driver Kit
// documents them.
#pragma once

#include <windows.h>
#include <winternl.h>

extern "C" {

NTSTATUS NTAPI NtCreateNamedPipeFile(PHANDLE FileHandle, ULONG DesiredAccess,
                                     POBJECT_ATTRIBUTES ObjectAttributes,
                                     PIO_STATUS_BLOCK IoStatusBlock, ULONG ShareAccess,
                                     ULONG CreateDisposition, ULONG CreateOptions,
                                     ULONG NamedPipeType, ULONG ReadMode, ULONG CompletionMode,
                                     ULONG MaximumInstances, ULONG InboundQuota,
                                     ULONG OutboundQuota, PLARGE_INTEGER DefaultTimeout);

NTSTATUS NTAPI NtWriteFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine,
                           PVOID ApcContext, PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer,
                           ULONG Length, PLARGE_INTEGER ByteOffset, PULONG Key);

}  // extern "C"

namespace lumvane::platform {

inline constexpr ULONG kPipeByteStreamType = 0;  // FILE_PIPE_BYTE_STREAM_TYPE
inline constexpr ULONG kPipeByteStreamMode = 0;  // FILE_PIPE_BYTE_STREAM_MODE
inline constexpr ULONG kPipeQueueOperation = 0;  // FILE_PIPE_QUEUE_OPERATION
inline constexpr NTSTATUS kStatusPending = 0x00000103;

}  // namespace lumvane::platform

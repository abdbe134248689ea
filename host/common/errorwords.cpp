/*
 * Turns a system error code into words for the user, with advice where a remedy is known. Most
 * cases only choose a text, and the shared tail adds the number, which keeps codes with the same
 * text apart. Registry database failures and codes not listed return directly, without that tail.
 */
#include "host/common/errorwords.h"

#include "platform/registry/kvregistry_control.h"

namespace kv::host {

std::string ErrorWords(uint32_t error) {
  // Each case that breaks out of the switch must set this first, since the tail builds a
  // std::string from it and a null pointer there is undefined behaviour.
  const char* words = nullptr;
  switch (error) {
    // Both codes give the same words but keep their own number: 112 ends in "(error 112)", 39 in
    // "(error 39)".
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      words = "the disk is full";
      break;
    case ERROR_CANTWRITE:
      words = "the root's files cannot be written (is the root or its registry database read-only?): make "
              "them writable and run again";
      break;
    case ERROR_WRITE_PROTECT:
      words = "the root is on a read-only file system";
      break;
    case ERROR_ACCESS_DENIED:
      words = "access is denied";
      break;
    case ERROR_PRINT_CANCELLED:
      words = "the job was cancelled";
      break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      words = "out of memory";
      break;
    case ERROR_WRITE_FAULT:
      words = "a write failed";
      break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      words = "a file of the printer is missing";
      break;
    case ERROR_MOD_NOT_FOUND:
      words = "a module is missing or cannot be loaded";
      break;
    case ERROR_INVALID_PRINTER_NAME:
      words = "there is no such printer, or its name is not a printer name (a printer name holds no "
              "backslash or comma)";
      break;
    case ERROR_UNKNOWN_PRINTER_DRIVER:
      words = "the printer's driver is not installed: run kvinstall to install it";
      break;
    case ERROR_INVALID_DATATYPE:
      words = "the printer's datatype is one the spooler does not know (it takes RAW or the journal "
              "datatype): kvinstall --printer with the printer's name sets it again";
      break;
    case ERROR_INVALID_PARAMETER:
      words = "a value the printer needs is missing or not valid (such as its port, or a value of its "
              "driver in the registry): kvinstall --printer with the printer's name installs it again";
      break;
    case ERROR_BAD_FORMAT:
    case ERROR_BAD_EXE_FORMAT:
      words = "a module is damaged or not a module: kvinstall installs the printer's files again";
      break;
    case ERROR_PROC_NOT_FOUND:
      words = "a module lacks a function the system calls (it is of another version): kvinstall installs "
              "the printer's files again";
      break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
      words = "another program holds the file: run again once it is done";
      break;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      words = "a file, folder or port name is not valid";
      break;
    case ERROR_INVALID_DATA:
      words = "data read from a file is damaged";
      break;
    case ERROR_PRINTER_DELETED:
      words = "the printer was deleted meanwhile";
      break;
    case ERROR_TIMEOUT:
    case ERROR_SEM_TIMEOUT:
      words = "the wait ran out";
      break;
    // The registry code supplies the whole text, so no number is added here; the cast fits its
    // LONG parameter.
    case ERROR_BADDB:
      return kv::RegistryFailureWords(static_cast<LONG>(error));
    default:
      // The number is already part of this text, so the tail is skipped. Zero has no case of its
      // own and would read "the system reported error 0".
      return "the system reported error " + std::to_string(error);
  }
  return std::string(words) + " (error " + std::to_string(error) + ")";
}

}  // namespace kv::host

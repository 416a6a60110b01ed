#pragma once

// Each operation's argument names, in call order, as reader/qdcrlib.h names them: for the
// lines that tell a call (the trace, the update's record).
#define VQ_LIBRARY_ARGUMENT_NAMES(X)                          \
    X(QDOpenVktUsbStor, "index")                              \
    X(QDOpenUsbDisk, "index")                                 \
    X(QDClose, "handle")                                      \
    X(QDInquiry, "handle,buffer,length")                      \
    X(QDReadStatus, "handle,buffer,length")                   \
    X(QDPpStatus, "handle,buffer,length")                     \
    X(QDDmGetPID, "handle,productId")                         \
    X(QDReadMem, "handle,address,count,buffer,bufferSize")    \
    X(QDWriteMem, "handle,address,count,buffer,bufferSize")   \
    X(QDSwReset, "handle,buffer,length")                      \
    X(QDResetRom, "handle,buffer,length")                     \
    X(QDDmResetRom, "handle")                                 \
    X(QDDmResetFlash, "handle")                               \
    X(QDRst2FlashCode, "handle,mode")                         \
    X(QDEraseFlash, "handle,mode")                            \
    X(QDEraseFlash2, "handle,mode,reserved")                  \
    X(QDDmEraseFlash, "handle")                               \
    X(QDWriteFlash, "handle,address,count,data,dataSize")     \
    X(QDWriteFlash2, "handle,address,count,data,dataSize")    \
    X(QDReadFlash, "handle,address,count,buffer,bufferSize")  \
    X(QDReadFlash2, "handle,address,count,buffer,bufferSize") \
    X(QDDmWriteFlashWithRetry, "handle,packet,length")        \
    X(QDDmVerifyFlashWithRetry, "handle,packet,length")
